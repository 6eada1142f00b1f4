#pragma once
// The fixed absolute paths of the outside programs the system runs. They are
// never looked up on a search path and no user setting can change them; only
// tests swap the table, through ScopedOverride.
#include <string>

namespace korvel {

struct ToolPaths {
  std::string xcrun = "/usr/bin/xcrun";
  std::string git = "/usr/bin/git";
  std::string pgrep = "/usr/bin/pgrep";
  std::string du = "/usr/bin/du";
  std::string diskutil = "/usr/sbin/diskutil";

  bool operator==(const ToolPaths &) const = default;
};

namespace Tools {

const ToolPaths &paths();

// Whether a simulator can exist on this machine at all. The simulator tool
// belongs to the platform; on Linux, where it is not at its fixed path, there
// are no simulators, so the simulator list is available and empty and no
// simulator runtime takes space. A tool that is there but fails, hangs or
// prints nonsense still makes the list unavailable. Every question about
// simulators asks this first, so the device list, the storage check and the
// pool inventory agree.
bool simulatorsCanExist();

// Test hook: replaces the table for the lifetime of the object. Not
// thread-safe against concurrent runs; set it before starting work.
class ScopedOverride {
public:
  explicit ScopedOverride(ToolPaths replacement);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride &) = delete;
  ScopedOverride &operator=(const ScopedOverride &) = delete;

private:
  ToolPaths previous_;
};

} // namespace Tools
} // namespace korvel
