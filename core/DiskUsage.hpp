#pragma once
// How much disk each device occupies: the disk key that names a device's
// storage across measurements, the folder a device keeps its data in, the
// per-device `du` measurement, and the gigabyte text used everywhere.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceKinds.hpp"

namespace korvel {

struct Snapshot;
struct SlotRow;
struct DeviceRow;

// One device to measure: the udid for ios, the virtual device name for android.
struct MeasurementTarget {
  DeviceKind kind = DeviceKind::ios;
  std::string id;

  bool operator==(const MeasurementTarget &) const = default;
};

// Disk key -> bytes. A device without a measured size has no entry.
using DiskSizes = std::map<std::string, std::int64_t>;

namespace DiskUsage {

// "ios:" + udid or "android:" + virtual device name.
std::string key(DeviceKind kind, std::string_view id);

// ios: ~/Library/Developer/CoreSimulator/Devices/<udid>. android: the
// "path=" line of <avdHome>/<name>.ini, else <avdHome>/<name>.avd.
std::string folder(DeviceKind kind, const std::string &id);
// The android rule against a given virtual device folder.
std::string androidFolder(const std::string &avdHome, const std::string &name);

// Runs `du -sk` per target, one after another (up to 120 s each). Targets
// whose folder is missing, whose `du` fails to run, or whose output holds no
// usable count are left out. Blocking; never on the main thread.
DiskSizes measure(const std::vector<MeasurementTarget> &targets);

// The first tab-separated field of the last non-empty line of `du` output as
// a signed count of kibibytes; absent when it is not a decimal integer.
std::optional<std::int64_t> parseDu(std::string_view output);

// Bytes for a kibibyte count from `du`; absent for a negative count or one
// whose byte value would not fit (2^53 KiB and above).
std::optional<std::int64_t> bytesFromKibibytes(std::int64_t kibibytes);

// Decimal gigabytes: "%.0f GB" from 10 GB up, else "%.1f GB"; always a full stop.
std::string format(std::int64_t bytes);

// The command-line device list's warning threshold: config "warnGB" x 10^9,
// 80 GB without it. Read anew at every call.
std::int64_t warnBytes();

// The total of all sizes, held at the largest value instead of overflowing.
std::int64_t total(const DiskSizes &sizes);

// The disk-size lines of the printed device list: the total with the warning
// threshold, then one line per device, largest first (equal sizes in key
// order). Lines joined by "\n", no final line feed.
std::string sizeLines(const DiskSizes &sizes, std::int64_t warnBytes);

} // namespace DiskUsage

// The disk key of a row; absent when the device does not exist or an iOS
// device has no udid.
std::optional<std::string> diskKey(const SlotRow &row);
std::optional<std::string> diskKey(const DeviceRow &row);

// What to measure for a snapshot: the slot rows, then the other rows, in
// order, leaving out missing devices and iOS devices without udid.
std::vector<MeasurementTarget> diskTargets(const Snapshot &snapshot);

// Measures the snapshot's devices (blocking, one after another) and gives
// their size lines with the configured warning threshold.
std::string measuredSizeLines(const Snapshot &snapshot);

} // namespace korvel
