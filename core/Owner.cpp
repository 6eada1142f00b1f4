#include "core/Owner.hpp"

#include <string_view>
#include <vector>

namespace korvel {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    if (end > start)
      parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

} // namespace

Owner::Owner(std::string worktreePath) : path(std::move(worktreePath)) {
  auto parts = components(path);
  if (parts.empty()) {
    name = path;
    return;
  }
  name = std::string(parts.back());
  // Only the first "worktrees" decides; it names a tool's folder only when
  // it sits between the tool's dot-folder and the worktree.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] != "worktrees")
      continue;
    if (i == 0 || i + 1 == parts.size())
      break;
    if (parts[i - 1] == ".claude")
      tool = "Claude";
    else if (parts[i - 1] == ".codex")
      tool = "Codex";
    if (tool)
      name = std::string(parts[i + 1]);
    break;
  }
}

std::string Owner::label() const { return tool.value_or("") + "「" + name + "」"; }

} // namespace korvel
