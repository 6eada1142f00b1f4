#pragma once
// One entry of the lease history (lease-history.json): who claimed or released
// which device, or which lease ended because its worktree folder vanished.
// The history is derived from the difference a locked pass of the shared
// lease store made; see SharedLeaseStore::recordChanges.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct LeaseEvent {
  enum class Action { claim, release, ownerRemoved };

  // Canonical upper-case UUID text (8-4-4-4-12).
  std::string id;
  // Unix seconds (since 1970). The file stores seconds since 2001-01-01.
  double at = 0;
  // The device name: the lease key without its kind prefix.
  std::string device;
  std::string ownerPath;
  Action action = Action::claim;

  bool operator==(const LeaseEvent &) const = default;
};

std::string_view rawValue(LeaseEvent::Action action);
std::optional<LeaseEvent::Action> leaseActionFromRaw(std::string_view raw);

namespace LeaseHistory {

// The most events the file keeps; older ones are dropped on each write.
inline constexpr std::size_t maximumEvents = 100;

// The file's name inside the state directory.
inline constexpr const char *fileName = "lease-history.json";

// A new random identifier in canonical upper-case form.
std::string newIdentifier();

// The compact file form: keys id, at, device, ownerPath, action in that order.
std::string encode(const std::vector<LeaseEvent> &events);

// Decodes the whole file; absent when anything is wrong with it (an empty
// file, a missing key, an unknown action, a malformed identifier). Identifiers
// are returned upper-cased.
std::optional<std::vector<LeaseEvent>> decode(std::string_view bytes);

} // namespace LeaseHistory
} // namespace korvel
