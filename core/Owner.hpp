#pragma once
// The worktree that holds a lease, as a person is shown it: its short name
// and, for worktrees made by a coding agent's tool, the tool's name.
#include <optional>
#include <string>

namespace korvel {

struct Owner {
  // Never fails; the path is kept exactly as given (not normalised).
  explicit Owner(std::string worktreePath);

  // "Claude" or "Codex" when the path lies in that tool's worktrees folder.
  std::optional<std::string> tool;
  // The worktree's short name.
  std::string name;
  // The path as passed in.
  std::string path;

  // Tool name (or nothing), then "「", name, "」".
  std::string label() const;

  bool operator==(const Owner &) const = default;
};

} // namespace korvel
