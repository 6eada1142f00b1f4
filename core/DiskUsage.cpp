#include "core/DiskUsage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <system_error>

#include "core/AndroidDevices.hpp"
#include "core/Config.hpp"
#include "core/Decimal.hpp"
#include "core/OutsideFile.hpp"
#include "core/Paths.hpp"
#include "core/Shell.hpp"
#include "core/Snapshot.hpp"
#include "core/Tools.hpp"
#include "core/Utf8.hpp"

namespace korvel::DiskUsage {

namespace {

constexpr double perDeviceTimeout = 120;
// 2^53 KiB is the first count whose byte value no longer fits 63 bits.
constexpr std::int64_t kibibyteLimit = std::int64_t{1} << 53;

bool existsFollowingLinks(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Far above any real AVD description file (a few lines).
constexpr std::size_t maxDescriptionBytes = 1u << 20;

// The description file as the user or the SDK left it; absent when it is
// missing, not a regular file (a FIFO would hang a plain read, a link to
// /dev/zero would never end), too large or unreadable.
std::optional<std::string> readDescription(const std::string &path) {
  try {
    return OutsideFile::read(path, maxDescriptionBytes);
  } catch (const std::system_error &) {
    return std::nullopt;
  }
}

} // namespace

std::string key(DeviceKind kind, std::string_view id) {
  std::string out(rawValue(kind));
  out += ':';
  out += id;
  return out;
}

std::string androidFolder(const std::string &avdHome, const std::string &name) {
  const std::string base = avdHome + "/" + name;
  if (auto text = readDescription(base + ".ini"); text && Utf8::isValid(*text)) {
    for (std::string_view line : Devices::splitLines(*text)) {
      if (line.starts_with("path="))
        return std::string(line.substr(5));
    }
  }
  return base + ".avd";
}

std::string folder(DeviceKind kind, const std::string &id) {
  if (kind == DeviceKind::ios)
    return Paths::home() + "/Library/Developer/CoreSimulator/Devices/" + id;
  return androidFolder(Devices::AndroidPaths().avdHome(), id);
}

std::optional<std::int64_t> parseDu(std::string_view output) {
  auto lines = Devices::splitLines(output);
  if (lines.empty())
    return std::nullopt;
  std::string_view last = lines.back();
  // First non-empty piece between tabs.
  std::size_t start = 0;
  while (start < last.size() && last[start] == '\t')
    ++start;
  if (start == last.size())
    return std::nullopt;
  std::string_view field = last.substr(start, last.find('\t', start) - start);
  return Decimal::parseInt64(field);
}

std::optional<std::int64_t> bytesFromKibibytes(std::int64_t kibibytes) {
  // A negative count is no size at all; du never means one.
  if (kibibytes < 0 || kibibytes >= kibibyteLimit)
    return std::nullopt;
  return kibibytes * 1024;
}

DiskSizes measure(const std::vector<MeasurementTarget> &targets) {
  DiskSizes sizes;
  for (const auto &target : targets) {
    const std::string path = folder(target.kind, target.id);
    // A relative folder from a description file would be measured against
    // our working directory, and one starting with "-" read as an option.
    if (!path.starts_with("/") || !existsFollowingLinks(path))
      continue;
    // du's status is ignored on purpose: a folder with a few unreadable
    // entries still gets the partial total du prints.
    auto result = Shell::runAllowingFailure(Tools::paths().du, {"-sk", path}, perDeviceTimeout);
    if (!result)
      continue;
    auto kibibytes = parseDu(result->output);
    if (!kibibytes)
      continue;
    if (auto bytes = bytesFromKibibytes(*kibibytes))
      sizes[key(target.kind, target.id)] = *bytes;
  }
  return sizes;
}

std::string format(std::int64_t bytes) {
  const double gigabytes = static_cast<double>(bytes) / 1'000'000'000.0;
  std::array<char, 64> buffer{};
  // to_chars rounds like printf but never looks at the locale.
  const int precision = gigabytes >= 10 ? 0 : 1;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), gigabytes,
                              std::chars_format::fixed, precision);
  return std::string(buffer.data(), result.ptr) + " GB";
}

std::int64_t warnBytes() {
  auto gigabytes = Config::number("warnGB");
  if (!gigabytes)
    return 80'000'000'000;
  const double bytes = std::trunc(*gigabytes * 1'000'000'000.0);
  // A threshold outside 64 bits cannot be represented; hold it at the bound.
  constexpr double upper = 9223372036854775808.0; // 2^63
  if (std::isnan(bytes))
    return 80'000'000'000;
  if (bytes >= upper)
    return std::numeric_limits<std::int64_t>::max();
  if (bytes < -upper)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(bytes);
}

std::int64_t total(const DiskSizes &sizes) {
  std::int64_t sum = 0;
  for (const auto &[diskKey, bytes] : sizes) {
    if (__builtin_add_overflow(sum, bytes, &sum))
      return bytes < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

std::string sizeLines(const DiskSizes &sizes, std::int64_t warnBytes) {
  std::string text =
      "端末の容量 合計 " + format(total(sizes)) + "（注意を出す目安 " + format(warnBytes) + "）";
  std::vector<std::pair<std::string, std::int64_t>> devices(sizes.begin(), sizes.end());
  std::stable_sort(devices.begin(), devices.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  for (const auto &[diskKey, bytes] : devices)
    text += "\n  " + format(bytes) + "  " + diskKey;
  return text;
}

} // namespace korvel::DiskUsage

namespace korvel {

namespace {
std::optional<MeasurementTarget> slotTarget(const SlotRow &row) {
  if (!row.exists)
    return std::nullopt;
  if (row.platform == Platform::android)
    return MeasurementTarget{DeviceKind::android, row.deviceName};
  if (!row.udid)
    return std::nullopt;
  return MeasurementTarget{DeviceKind::ios, *row.udid};
}

std::optional<MeasurementTarget> deviceTarget(const DeviceRow &row) {
  if (!row.exists)
    return std::nullopt;
  if (row.kind == DeviceKind::android)
    return MeasurementTarget{DeviceKind::android, row.name};
  if (!row.udid)
    return std::nullopt;
  return MeasurementTarget{DeviceKind::ios, *row.udid};
}

std::optional<std::string> keyOf(const std::optional<MeasurementTarget> &target) {
  if (!target)
    return std::nullopt;
  return DiskUsage::key(target->kind, target->id);
}
} // namespace

std::optional<std::string> diskKey(const SlotRow &row) { return keyOf(slotTarget(row)); }
std::optional<std::string> diskKey(const DeviceRow &row) { return keyOf(deviceTarget(row)); }

std::string measuredSizeLines(const Snapshot &snapshot) {
  return DiskUsage::sizeLines(DiskUsage::measure(diskTargets(snapshot)), DiskUsage::warnBytes());
}

std::vector<MeasurementTarget> diskTargets(const Snapshot &snapshot) {
  std::vector<MeasurementTarget> targets;
  for (const auto &row : snapshot.rows)
    if (auto target = slotTarget(row))
      targets.push_back(std::move(*target));
  for (const auto &row : snapshot.others)
    if (auto target = deviceTarget(row))
      targets.push_back(std::move(*target));
  return targets;
}

} // namespace korvel
