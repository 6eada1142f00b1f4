#include "core/Owner.hpp"

#include <stdexcept>

namespace korvel {

Owner::Owner(std::string worktreePath) : path(std::move(worktreePath)) { throw std::logic_error("not implemented"); }

std::string Owner::label() const { throw std::logic_error("not implemented"); }

} // namespace korvel
