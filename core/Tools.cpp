#include "core/Tools.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace korvel::Tools {

namespace {
ToolPaths &table() {
  static ToolPaths paths;
  return paths;
}
} // namespace

const ToolPaths &paths() { return table(); }

bool simulatorsCanExist() {
#ifdef __linux__
  // Only a path that plainly names nothing counts as absent: a dangling link
  // or an entry we may not look at is a tool that is there and broken.
  struct stat info {};
  if (::lstat(paths().xcrun.c_str(), &info) != 0)
    return errno != ENOENT && errno != ENOTDIR;
#endif
  return true;
}

ScopedOverride::ScopedOverride(ToolPaths replacement) : previous_(table()) {
  table() = std::move(replacement);
}

ScopedOverride::~ScopedOverride() { table() = previous_; }

} // namespace korvel::Tools
