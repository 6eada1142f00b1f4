#include "core/WorktreeDetails.hpp"

#include <vector>

#include "core/Paths.hpp"
#include "core/Shell.hpp"

namespace korvel {

namespace {

constexpr double gitTimeout = 2;

// git -C path ARGS, with line breaks trimmed from both ends (spaces and tabs
// are kept); absent when git fails or says nothing.
std::optional<std::string> git(const std::string &path, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-C", path});
  auto output = Shell::git(arguments, gitTimeout);
  if (!output)
    return std::nullopt;
  std::string_view text = *output;
  auto isBreak = [](char c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && isBreak(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && isBreak(text.back()))
    text.remove_suffix(1);
  if (text.empty())
    return std::nullopt;
  return std::string(text);
}

} // namespace

std::optional<WorktreeDetails> WorktreeDetails::inspect(const std::string &path) {
  // git takes an empty -C as the current folder, which would describe the
  // caller's own folder instead of the owner's.
  if (path.empty())
    return std::nullopt;
  auto common = git(path, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common)
    return std::nullopt;
  auto branch = git(path, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (!branch) {
    auto commit = git(path, {"rev-parse", "--short", "HEAD"});
    if (!commit)
      return std::nullopt;
    branch = "detached HEAD（" + *commit + "）";
  }
  // A linked worktree's common folder is the main repository's ".git", so the
  // project is named after the main folder, not the worktree's own.
  std::string project = Paths::lastComponent(*common);
  if (project == ".git")
    project = Paths::lastComponent(Paths::parent(*common));
  return WorktreeDetails{std::move(project), std::move(*branch)};
}

} // namespace korvel
