#pragma once
// The per-device storage record: one entry per existing device with its size
// and the size change found at the last measurement that saw it move, largest
// first. Kept in device-storage.json so that the next measurement, possibly
// in a later run, can compute the changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceKinds.hpp"
#include "core/DiskUsage.hpp"

namespace korvel {

struct Snapshot;

struct DeviceStorage {
  struct Entry {
    std::string id;   // disk key
    std::string name; // device name shown to the user
    std::optional<std::int64_t> bytes;
    // Growth (negative: shrinkage) at the last capture whose size differed
    // from the previous record; carried while the size stays the same.
    std::optional<std::int64_t> change;

    DeviceKind kind() const { return id.starts_with("android:") ? DeviceKind::android : DeviceKind::ios; }
    bool operator==(const Entry &) const = default;
  };

  // One existing device of a snapshot: its disk key and name, in snapshot order.
  struct Device {
    std::string id;
    std::string name;
    bool operator==(const Device &) const = default;
  };

  double measuredAt = 0; // seconds since 1970-01-01 00:00:00 UTC
  std::vector<Entry> entries;

  bool operator==(const DeviceStorage &) const = default;

  // A new record for the existing devices of a snapshot (slots first) with
  // the latest sizes, compared with the previous record. Never fails.
  static DeviceStorage capture(const Snapshot &snapshot, const DiskSizes &sizes,
                               const std::optional<DeviceStorage> &previous);
  // The existing devices of a snapshot with their disk keys and names.
  static std::vector<Device> devices(const Snapshot &snapshot);

  // A new record for the devices (in snapshot order) with the latest sizes,
  // compared with the previous record. Never fails.
  static DeviceStorage capture(const std::vector<Device> &devices, const DiskSizes &sizes,
                               const std::optional<DeviceStorage> &previous);

  // The stored record; absent on any problem (unsafe, unreadable, malformed).
  static std::optional<DeviceStorage> last();

  // Replaces device-storage.json. Throws LeaseError, std::system_error.
  void save() const;

  // The file's compact JSON form, and its reading (absent when malformed).
  std::string encoded() const;
  static std::optional<DeviceStorage> decode(std::string_view bytes);
};

// Sort order for device names as the Finder lists them: case-insensitive,
// digit runs by value, in the user's collation locale (never the C/POSIX
// order). Negative, zero or positive like strcmp.
int compareDeviceNames(std::string_view a, std::string_view b);

} // namespace korvel
