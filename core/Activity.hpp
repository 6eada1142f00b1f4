#pragma once
// When anything last happened in a worktree, and how the device list says it.
// Times are Unix seconds (double), like the lease store's.
#include <optional>
#include <string>

namespace korvel::Activity {

// The newest of the last commit time, the git index's and HEAD's modification
// times of the worktree's own git directory; absent when none is found. Runs
// up to two git processes (30 s each), so never call it on the UI thread.
std::optional<double> lastActivity(const std::string &worktree);

// "" for no date, "いま作業中" under a minute (or in the future), else the
// ja_JP relative time followed by "に作業", e.g. "5 分前に作業".
std::string describe(std::optional<double> date, double now);

} // namespace korvel::Activity
