#include "core/WorktreeDetails.hpp"

namespace korvel {
// Body arrives in the next commit.
std::optional<WorktreeDetails> WorktreeDetails::inspect(const std::string &) { return std::nullopt; }
} // namespace korvel
