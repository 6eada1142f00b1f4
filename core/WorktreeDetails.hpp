#pragma once
// The project and branch of a worktree, as the menu shows them beside a
// lease's owner. Short git time-outs: the menu inspects every owner on each
// refresh.
#include <optional>
#include <string>

namespace korvel {

struct WorktreeDetails {
  std::string project; // the name of the repository's main folder
  std::string branch;  // short branch name, or "detached HEAD（<commit>）"

  bool operator==(const WorktreeDetails &) const = default;

  // Absent when the folder is not in a git repository (or is gone) or the
  // branch and commit cannot be read.
  static std::optional<WorktreeDetails> inspect(const std::string &path);
};

} // namespace korvel
