#include "core/LeaseHistory.hpp"

#include <stdexcept>

#include "core/SharedLeases.hpp"

namespace korvel {

std::string_view rawValue(LeaseEvent::Action) { throw std::logic_error("not implemented"); }
std::optional<LeaseEvent::Action> leaseActionFromRaw(std::string_view) { throw std::logic_error("not implemented"); }

namespace LeaseHistory {
std::string newIdentifier() { throw std::logic_error("not implemented"); }
std::string encode(const std::vector<LeaseEvent> &) { throw std::logic_error("not implemented"); }
std::optional<std::vector<LeaseEvent>> decode(std::string_view) { throw std::logic_error("not implemented"); }
} // namespace LeaseHistory

std::vector<LeaseEvent> SharedLeaseStore::recentEvents() const { throw std::logic_error("not implemented"); }
void SharedLeaseStore::recordChanges(const LeaseMap &, const LeaseMap &, const std::set<std::string> &) const {
  throw std::logic_error("not implemented");
}
std::vector<LeaseEvent> SharedLeaseStore::changeEvents(const LeaseMap &, const LeaseMap &, const std::set<std::string> &,
                                                       double) {
  throw std::logic_error("not implemented");
}

} // namespace korvel
