/*
 * Builds, sorts, encodes and stores the per-device storage record. capture turns a snapshot's
 * devices and measured sizes into entries, carrying each device's size change over from the
 * previous record matched by disk key. It then sorts the entries largest first, with ties in
 * locale-aware name order. encoded and decode convert to and from compact JSON whose time counts
 * from the reference date. last reads the stored file, giving nothing on any failure, and save
 * prepares the state directory before replacing the file.
 */
#include "core/DeviceStorage.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "core/Json.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/Snapshot.hpp"

namespace korvel {

namespace {

constexpr const char *fileName = "device-storage.json";

// The user's collation locale from the environment. C and POSIX carry no
// language: they would give the POSIX tailoring (code-point order, upper case
// first), so they fall back to the root collation instead.
icu::Locale collationLocale() {
  // The first variable set to a non-empty value decides; an empty one is skipped as if unset.
  for (const char *name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char *value = std::getenv(name);
    if (!value || !*value)
      continue;
    std::string locale(value);
    // Drops the codeset and modifier, so "de_DE.UTF-8@euro" becomes "de_DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
      return icu::Locale::getRoot();
    return icu::Locale(locale.c_str());
  }
  return icu::Locale::getRoot();
}

std::unique_ptr<icu::Collator> makeNameCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(collationLocale(), status));
  if (U_FAILURE(status) || !collator) {
    // ICU calls do nothing when given a failed status, so it is reset before the root attempt.
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      collator.reset();
  }
  // Without any collator, compareWith falls back to byte order.
  if (collator) {
    // Secondary strength ignores case and width but keeps accents.
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    // Numeric collation compares digit runs by value, so "Pixel 9" sorts before "Pixel 10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  return collator;
}

int compareWith(const icu::Collator *collator, std::string_view a, std::string_view b) {
  if (collator) {
    UErrorCode status = U_ZERO_ERROR;
    // A failed comparison falls through to the plain byte comparison below.
    auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status))
      return result;
  }
  return a.compare(b);
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An integer member that fits 64 bits; nullopt for null. Any other value
// makes the record undecodable (thrown, caught by decode).
struct Malformed {};

std::optional<std::int64_t> optionalInteger(const nlohmann::json &object, const char *name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null())
    return std::nullopt;
  // The library also reports unsigned numbers as integers, so they are excluded here and
  // range-checked below.
  if (it->is_number_integer() && !it->is_number_unsigned())
    return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    // A value of 2^63 or more has no int64 form, so the record is malformed.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Malformed{};
    return static_cast<std::int64_t>(value);
  }
  // Floats, strings, booleans, arrays and objects all land here; 1.5 makes the record undecodable.
  throw Malformed{};
}

const std::string &requiredString(const nlohmann::json &object, const char *name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    throw Malformed{};
  return it->get_ref<const std::string &>();
}

} // namespace

int compareDeviceNames(std::string_view a, std::string_view b) {
  // A fresh collator is built on every call, so a changed locale environment takes effect at once.
  auto collator = makeNameCollator();
  return compareWith(collator.get(), a, b);
}

std::vector<DeviceStorage::Device> DeviceStorage::devices(const Snapshot &snapshot) {
  std::vector<Device> list;
  // Slot rows come before other rows, and rows without a disk key are skipped.
  for (const auto &row : snapshot.rows)
    if (auto id = diskKey(row))
      list.push_back({std::move(*id), row.deviceName});
  for (const auto &row : snapshot.others)
    if (auto id = diskKey(row))
      list.push_back({std::move(*id), row.name});
  return list;
}

DeviceStorage DeviceStorage::capture(const Snapshot &snapshot, const DiskSizes &sizes,
                                     const std::optional<DeviceStorage> &previous) {
  return capture(devices(snapshot), sizes, previous);
}

DeviceStorage DeviceStorage::capture(const std::vector<Device> &devices, const DiskSizes &sizes,
                                     const std::optional<DeviceStorage> &previous) {
  // These pointers into previous->entries stay valid for the whole call because previous is not
  // changed.
  std::unordered_map<std::string, const Entry *> previousById;
  if (previous) {
    for (const auto &entry : previous->entries)
      previousById.try_emplace(entry.id, &entry); // the first of a repeated id wins
  }

  DeviceStorage record;
  record.entries.reserve(devices.size());
  for (const auto &device : devices) {
    Entry entry{device.id, device.name, std::nullopt, std::nullopt};
    if (auto size = sizes.find(device.id); size != sizes.end())
      entry.bytes = size->second;
    auto before = previousById.find(device.id);
    // A change needs both sizes; a device unmeasured now or before gets no change, and an older
    // change is not carried over.
    if (entry.bytes && before != previousById.end() && before->second->bytes) {
      const std::int64_t old = *before->second->bytes;
      std::int64_t difference = 0;
      // An unchanged size keeps the earlier change: 5 GB then 6 GB gives +1 GB, and a later 6 GB
      // still shows +1 GB.
      if (*entry.bytes == old)
        entry.change = before->second->change;
      else if (!__builtin_sub_overflow(*entry.bytes, old, &difference))
        entry.change = difference; // a hand-edited size too far off gives no change
    }
    record.entries.push_back(std::move(entry));
  }

  auto collator = makeNameCollator();
  std::stable_sort(record.entries.begin(), record.entries.end(), [&](const Entry &a, const Entry &b) {
    // Unmeasured devices count as -1 bytes: after every measured one.
    const std::int64_t left = a.bytes.value_or(-1);
    const std::int64_t right = b.bytes.value_or(-1);
    if (left != right)
      return left > right;
    return compareWith(collator.get(), a.name, b.name) < 0;
  });
  record.measuredAt = now();
  return record;
}

std::string DeviceStorage::encoded() const {
  nlohmann::ordered_json object;
  // Stored relative to the reference date; decode adds the offset back.
  object["measuredAt"] = measuredAt - Json::referenceDateOffset;
  auto list = nlohmann::ordered_json::array();
  for (const auto &entry : entries) {
    nlohmann::ordered_json item;
    item["id"] = entry.id;
    item["name"] = entry.name;
    // Absent values are left out rather than written as null; decode reads a missing member as
    // absent.
    if (entry.bytes)
      item["bytes"] = *entry.bytes;
    if (entry.change)
      item["change"] = *entry.change;
    list.push_back(std::move(item));
  }
  object["entries"] = std::move(list);
  return Json::write(object, Json::Style::compact);
}

std::optional<DeviceStorage> DeviceStorage::decode(std::string_view bytes) {
  auto value = Json::parse(bytes);
  if (!value || !value->is_object())
    return std::nullopt;
  try {
    auto measured = value->find("measuredAt");
    auto list = value->find("entries");
    // is_number also accepts integers, which matters because the writer prints an integral time
    // without a fraction.
    if (measured == value->end() || !measured->is_number() || list == value->end() || !list->is_array())
      return std::nullopt;
    DeviceStorage record;
    record.measuredAt = measured->get<double>() + Json::referenceDateOffset;
    for (const auto &item : *list) {
      if (!item.is_object())
        return std::nullopt;
      // One bad member in any item makes the whole record undecodable through Malformed.
      record.entries.push_back(Entry{requiredString(item, "id"), requiredString(item, "name"),
                                     optionalInteger(item, "bytes"), optionalInteger(item, "change")});
    }
    return record;
  } catch (const Malformed &) {
    return std::nullopt;
  }
}

std::optional<DeviceStorage> DeviceStorage::last() {
  try {
    auto bytes = PrivateState::read(Paths::join(PrivateState::stateDirectory(), fileName), true);
    if (!bytes)
      return std::nullopt;
    return decode(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

void DeviceStorage::save() const {
  const std::string directory = PrivateState::stateDirectory();
  // The directory is prepared before writing; exceptions from either step reach the caller.
  PrivateState::prepareDirectory(directory);
  PrivateState::write(encoded(), Paths::join(directory, fileName));
}

} // namespace korvel
