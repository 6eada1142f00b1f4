#pragma once
// One consistent picture of every device, joined with both lease stores and
// the pools as they really apply: Ombra's numbered slots, every other device,
// every shared lease whose device is gone, and the errors met on the way.
// Also its plain-text form, printed by `device-lease list` and `--print`.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Activity.hpp"
#include "core/AndroidDevices.hpp"
#include "core/DeviceKinds.hpp"
#include "core/DevicePools.hpp"
#include "core/Leases.hpp"
#include "core/Owner.hpp"
#include "core/SharedLeases.hpp"
#include "core/Simulators.hpp"

namespace korvel {

struct SlotRow {
  Platform platform = Platform::ios;
  int slot = 1;
  std::string deviceName;
  std::optional<std::string> udid; // absent for Android, a missing or ambiguous simulator
  bool exists = false;
  bool booted = false;
  std::optional<AndroidEndpoint> androidEndpoint;
  std::optional<Owner> owner;
  std::optional<double> lastActivity; // Unix seconds
  bool leaseUnknown = false;          // the family's owners.json was unreadable

  bool canStop() const;
  // "3  ● 起動中   Claude「x」（いま作業中）"; now in Unix seconds.
  std::string menuTitle(double now) const;
  std::string menuTitle() const;

  bool operator==(const SlotRow &) const = default;
};

struct DeviceRow {
  DeviceKind kind = DeviceKind::ios;
  std::string name;
  std::optional<std::string> udid; // absent for Android, leftover leases, ambiguous names
  bool exists = false;             // false only for a lease whose device is gone
  bool booted = false;
  std::optional<AndroidEndpoint> androidEndpoint;
  std::string group;
  std::optional<Owner> owner;
  std::optional<double> lastActivity;
  bool leaseUnknown = false;     // leases.json was unreadable
  bool inventoryUnknown = false; // leftover lease whose kind's device list was unavailable

  bool canStop() const;
  // SharedLeaseStore::key(kind, name).
  std::string leaseKey() const;
  // "○ Dev iPhone 1   空き"; now in Unix seconds.
  std::string menuTitle(double now) const;
  std::string menuTitle() const;

  bool operator==(const DeviceRow &) const = default;
};

struct Snapshot {
  std::vector<SlotRow> rows;
  std::vector<DeviceRow> others;
  std::vector<std::string> errors;
  DevicePools pools;

  int bootedCount() const;
  // Distinct groups of others: the common group first, then the rest in
  // ascending order, the misc group last.
  std::vector<std::string> otherGroups() const;
  // The device list, lines joined by "\n", no final line feed.
  std::string text(double now) const;
  std::string text() const;

  bool operator==(const Snapshot &) const = default;
};

// The owner column of both row titles: "予約を読めません", "空き", or the
// owner's label with its activity in full-width brackets.
std::string ownerText(const std::optional<Owner> &owner, std::optional<double> lastActivity, bool unknown,
                      double now);

// A copy of store whose legacyIPhone is "Dev iPhone" or "Dev iPhone 1" when
// the list holds exactly one of the two; otherwise an unchanged copy.
SharedLeaseStore matchingLegacyIPhone(const SharedLeaseStore &store,
                                      const std::optional<std::vector<SimDevice>> &sims);

namespace Devices {

inline constexpr std::string_view commonGroup = "全プロジェクト共通";
inline constexpr std::string_view miscGroup = "その他";

// The common group for a built-in pool name; else the project name before a
// trailing " UI 2" / " Duo 1" / " iPad 3"; else the misc group.
std::string group(std::string_view deviceName);

// Last activity of a worktree path; Activity::lastActivity outside tests.
using ActivityLookup = std::function<std::optional<double>(const std::string &)>;

// Lists the simulators and the Android devices (running ones identified) and
// builds the snapshot from them.
Snapshot snapshot(const std::optional<LeaseStore> &ombra, const SharedLeaseStore &shared);

// Never throws: every unavailable source becomes an error line. Takes the
// sibling project's locks one family after another, then the shared lock;
// never two at once. Reading the shared leases also prunes expired ones.
Snapshot snapshot(const std::optional<LeaseStore> &ombra, const SharedLeaseStore &shared,
                  const std::optional<std::vector<SimDevice>> &sims,
                  const std::optional<std::vector<AndroidDevice>> &androids,
                  const ActivityLookup &activity = Activity::lastActivity);

} // namespace Devices
} // namespace korvel
