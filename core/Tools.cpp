#include "core/Tools.hpp"

namespace korvel::Tools {

namespace {
ToolPaths &table() {
  static ToolPaths paths;
  return paths;
}
} // namespace

const ToolPaths &paths() { return table(); }

ScopedOverride::ScopedOverride(ToolPaths replacement) : previous_(table()) { table() = std::move(replacement); }

ScopedOverride::~ScopedOverride() { table() = previous_; }

} // namespace korvel::Tools
