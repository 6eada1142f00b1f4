/*
 * Builds a Snapshot of every device the system knows, from the simulator list, the Android
 * inventory, Ombra's slot leases, the shared lease store and the pool configuration. The short
 * snapshot() fetches both inventories and hands them to the full one, which works in order: pick
 * the legacy iPhone name, load pools, note missing lists, keep only pool names some present device
 * may take, build Ombra slot rows, then read shared leases and build the other device rows.
 * Failures to read configuration or leases are caught and added to the snapshot's error texts
 * instead of escaping. group() sorts rows into the common group, a project group cut from the
 * name, or the misc group.
 */
#include "core/Snapshot.hpp"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/Config.hpp"

namespace korvel {

// A booted slot can be stopped only when it carries the handle its platform needs: an Android
// endpoint, or a udid, which is left unset for an ambiguous simulator.
bool SlotRow::canStop() const {
  return booted && (platform == Platform::android ? androidEndpoint.has_value() : udid.has_value());
}

// Like SlotRow::canStop, but also needs exists, so a row made only from a lease is never
// stoppable.
bool DeviceRow::canStop() const {
  return exists && booted && (kind == DeviceKind::android ? androidEndpoint.has_value() : udid.has_value());
}

std::string DeviceRow::leaseKey() const { return SharedLeaseStore::key(kind, name); }

// Counts booted rows among both Ombra slot rows and the other device rows.
int Snapshot::bootedCount() const {
  int count = 0;
  for (const auto &row : rows)
    count += row.booted ? 1 : 0;
  for (const auto &row : others)
    count += row.booted ? 1 : 0;
  return count;
}

// Puts the common group first, the misc group last and the rest between in byte order, each only
// when some row has it; e.g. {misc, Beta, common, Alpha} gives common, Alpha, Beta, misc.
std::vector<std::string> Snapshot::otherGroups() const {
  std::set<std::string> groups; // byte order of UTF-8 is Unicode scalar order
  for (const auto &row : others)
    groups.insert(row.group);
  std::vector<std::string> ordered;
  const std::string common(Devices::commonGroup), misc(Devices::miscGroup);
  if (groups.count(common))
    ordered.push_back(common);
  for (const auto &group : groups)
    if (group != common && group != misc)
      ordered.push_back(group);
  if (groups.count(misc))
    ordered.push_back(misc);
  return ordered;
}

// Only when exactly one of "Dev iPhone" and "Dev iPhone 1" exists does legacyIPhone change; with
// both, neither, or no simulator list the copy equals the store passed in.
SharedLeaseStore matchingLegacyIPhone(const SharedLeaseStore &store,
                                      const std::optional<std::vector<SimDevice>> &sims) {
  SharedLeaseStore copy = store;
  if (!sims)
    return copy;
  bool bare = false, first = false;
  for (const auto &sim : *sims) {
    bare = bare || sameDeviceName(sim.name, "Dev iPhone");
    first = first || sameDeviceName(sim.name, "Dev iPhone 1");
  }
  if (bare != first)
    copy.legacyIPhone = bare ? "Dev iPhone" : "Dev iPhone 1";
  return copy;
}

namespace Devices {

namespace {

// White space as the pattern language means it by \s: tab, line feed, form
// feed, carriage return and the Unicode separators (Zs, Zl, Zp).
bool isSpace(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r')
    return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Any Unicode decimal digit counts, not only ASCII 0 to 9.
bool isDigit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

// A line terminator that a "$" may stand before at the very end.
bool isFinalLineEnd(std::string_view rest) {
  // At most one final terminator may follow the digits, and "\r\n" counts as one.
  return rest == "\n" || rest == "\r\n" || rest == "\r" || rest == "\u0085" || rest == "\u2028" ||
         rest == "\u2029";
}

struct CodePoint {
  UChar32 value;
  size_t begin, end; // byte offsets
};

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  while (at < length) {
    const int32_t begin = at;
    UChar32 c;
    // U8_NEXT advances past an ill-formed sequence and gives a negative value, which is neither
    // space nor digit; the byte offsets let callers cut the original string.
    U8_NEXT(bytes, at, length, c);
    out.push_back({c, size_t(begin), size_t(at)});
  }
  return out;
}

// The keywords begin with different letters, so at most one can match; the match is exact and
// case-sensitive, and after is set to the index just past it.
bool keywordAt(const std::vector<CodePoint> &points, size_t at, size_t &after) {
  for (std::string_view keyword : {"UI", "Duo", "iPad"}) {
    if (at + keyword.size() > points.size())
      continue;
    bool match = true;
    for (size_t i = 0; i < keyword.size() && match; ++i)
      match = points[at + i].value == UChar32(keyword[i]);
    if (match) {
      after = at + keyword.size();
      return true;
    }
  }
  return false;
}

// The byte offset where the device name's "<spaces>(UI|Duo|iPad)<spaces?><digits>"
// ending starts, searched from the left like a first match would be.
std::optional<size_t> projectSuffix(std::string_view name) {
  const auto points = decode(name);
  const size_t count = points.size();
  // E.g. "Team X UI 3": the space at 4 fails because "X" is no keyword, the space at 6 leads to
  // "UI", a space, and "3" at the end, so 6 is returned and the group is "Team X".
  for (size_t start = 0; start < count; ++start) {
    if (!isSpace(points[start].value) || (start > 0 && isSpace(points[start - 1].value)))
      continue; // a match can only begin where a run of white space begins
    size_t at = start;
    while (at < count && isSpace(points[at].value))
      ++at;
    size_t after = 0;
    if (!keywordAt(points, at, after))
      continue;
    at = after;
    while (at < count && isSpace(points[at].value))
      ++at;
    const size_t digits = at;
    while (at < count && isDigit(points[at].value))
      ++at;
    if (at == digits)
      continue;
    // The rest after the digits is taken from the first unmatched code point's byte offset, so
    // "Team UI 3\n" still matches but "Team UI 3 b" does not.
    const size_t restBegin = at < count ? points[at].begin : name.size();
    if (at == count || isFinalLineEnd(name.substr(restBegin)))
      return points[start].begin;
  }
  return std::nullopt;
}

// Looks each owner path up once per snapshot and remembers absent answers too; with no lookup
// function every activity is absent.
struct ActivityCache {
  const ActivityLookup &lookup;
  std::unordered_map<std::string, std::optional<double>> known;

  std::optional<double> operator()(const std::optional<Owner> &owner) {
    if (!owner)
      return std::nullopt;
    auto it = known.find(owner->path);
    if (it == known.end())
      it = known.emplace(owner->path, lookup ? lookup(owner->path) : std::nullopt).first;
    return it->second;
  }
};

std::string errorText(const std::exception &error) { return error.what(); }

// "ios:NAME" -> (ios, NAME), splitting at the first ":" after a non-empty
// piece and dropping empty pieces.
std::optional<std::pair<DeviceKind, std::string>> splitLeaseKey(std::string_view key) {
  size_t start = key.find_first_not_of(':');
  if (start == std::string_view::npos)
    return std::nullopt;
  size_t colon = key.find(':', start);
  if (colon == std::string_view::npos || colon + 1 == key.size())
    return std::nullopt;
  auto kind = deviceKindFromRaw(key.substr(start, colon - start));
  if (!kind)
    return std::nullopt;
  return std::make_pair(*kind, std::string(key.substr(colon + 1)));
}

} // namespace

// Names in any legacy pool, compared in canonical form, fall in the common group; else a name with
// a project ending groups under what comes before it; else it is misc.
std::string group(std::string_view deviceName) {
  // Built once: the snapshot asks this for every device row.
  static const std::unordered_set<std::string> builtIn = [] {
    std::unordered_set<std::string> names;
    for (auto pool : allPools)
      for (const auto &name : DevicePools::legacy()[pool])
        names.insert(canonicalDeviceName(name));
    return names;
  }();
  if (builtIn.count(canonicalDeviceName(deviceName)))
    return std::string(commonGroup);
  if (auto suffix = projectSuffix(deviceName))
    return std::string(deviceName.substr(0, *suffix));
  return std::string(miscGroup);
}

// Queries both inventories afresh, the Android one with its second argument true, then builds the
// snapshot from them.
Snapshot snapshot(const std::optional<LeaseStore> &ombra, const SharedLeaseStore &shared) {
  auto sims = simulators();
  auto androids = androidInventory(AndroidPaths(), true);
  return snapshot(ombra, shared, sims, androids);
}

Snapshot snapshot(const std::optional<LeaseStore> &ombra, const SharedLeaseStore &shared,
                  const std::optional<std::vector<SimDevice>> &sims,
                  const std::optional<std::vector<AndroidDevice>> &androids, const ActivityLookup &activity) {
  Snapshot result;
  ActivityCache lastActivity{activity, {}};

  // 1. Store and pools.
  const SharedLeaseStore store = matchingLegacyIPhone(shared, sims);
  DevicePools pools;
  // A configuration that throws leaves the pools as default-constructed and adds its message to
  // the errors; no configuration means the legacy pools.
  try {
    auto configured = DevicePools::configuration(store.directory);
    if (configured)
      pools = std::move(*configured);
    else
      pools = DevicePools::legacy();
  } catch (const std::exception &error) {
    result.errors.push_back(errorText(error));
  }

  // 2. Simulators.
  if (!sims)
    result.errors.emplace_back("シミュレータの一覧を取れませんでした");

  // 3. Whether an Android list was expected at all.
  bool androidExpected = !pools[Pool::android].empty() && pools != DevicePools::legacy();
  if (!androidExpected) {
    try {
      androidExpected = Config::read(store.directory).contains("androidHome");
    } catch (...) {
      androidExpected = false;
    }
  }

  // 4. Keep only pool names that a present device may take.
  {
    // A pool name survives only when some present device with the same canonical name allows that
    // pool; kept names keep their configured order.
    const PoolInventory inventory = PoolInventory::make(sims, androids, ombra);
    std::unordered_multimap<std::string, const PoolInventory::Choice *> byName;
    for (const auto &choice : inventory.choices)
      byName.emplace(canonicalDeviceName(choice.name), &choice);
    for (auto pool : allPools) {
      std::vector<std::string> kept;
      for (const auto &name : pools[pool]) {
        auto [first, last] = byName.equal_range(canonicalDeviceName(name));
        bool allowed = false;
        for (auto it = first; it != last && !allowed; ++it)
          allowed = it->second->allows(pool);
        if (allowed)
          kept.push_back(name);
      }
      result.pools.set(pool, std::move(kept));
    }
  }

  // 5. Ombra's slots, one family's lock after another.
  if (ombra) {
    // Slots 1 to 9 of each platform; when leases cannot be read the rows are marked leaseUnknown
    // and come only from existing devices, and a slot with neither a device nor a lease gets no
    // row.
    for (auto platform : Platforms::allCases) {
      std::map<int, std::string> leases;
      bool unknown = false;
      try {
        leases = ombra->leases(platform);
      } catch (const std::exception &error) {
        result.errors.push_back("Ombra の" + std::string(title(platform)) + "の予約を読めませんでした（" +
                                errorText(error) + "）");
        unknown = true;
      }
      for (int n = 1; n <= 9; ++n) {
        SlotRow row;
        row.platform = platform;
        row.slot = n;
        row.deviceName = deviceName(platform, n);
        row.leaseUnknown = unknown;
        if (platform == Platform::android) {
          if (androids)
            for (const auto &device : *androids)
              if (sameDeviceName(device.avd, row.deviceName)) {
                row.exists = true;
                row.booted = device.booted;
                row.androidEndpoint = device.endpoint;
                break;
              }
        } else if (sims) {
          for (const auto &sim : *sims)
            if (sameDeviceName(sim.name, row.deviceName)) {
              row.exists = true;
              row.booted = sim.booted;
              // An ambiguous simulator's udid is withheld, so the slot cannot be stopped through a
              // simulator that only stands for its name.
              if (!sim.isAmbiguous)
                row.udid = sim.udid;
              break;
            }
        }
        if (auto lease = leases.find(n); lease != leases.end())
          row.owner = Owner(lease->second);
        if (!row.exists && !row.owner)
          continue;
        row.lastActivity = lastActivity(row.owner);
        result.rows.push_back(std::move(row));
      }
    }
  }

  // 6. Shared leases, after every sibling lock has been released.
  SharedLeaseStore::LeaseMap leases;
  bool leasesUnknown = false;
  try {
    leases = store.all();
  } catch (const std::exception &error) {
    result.errors.push_back("共通の予約を読めませんでした（" + errorText(error) + "）");
    leasesUnknown = true;
  }

  // 7. Android list missing where it mattered.
  if (!androids) {
    // A missing Android list is reported only when one was expected or some shared lease key
    // begins with "android:".
    bool androidLease = false;
    for (const auto &entry : leases)
      androidLease = androidLease || entry.first.starts_with("android:");
    if (androidExpected || androidLease)
      result.errors.emplace_back("Android エミュレーターの一覧を取れませんでした");
  }

  // 8. Device rows. Leases are matched to devices by name under canonical
  // equivalence, so `seen` holds canonical keys; where two lease keys are one
  // name, the one spelled like the device wins, else the first in key order.
  std::set<std::string> seen;
  std::unordered_map<std::string, const SharedLeaseStore::Lease *> byCanonicalKey;
  // emplace keeps an existing entry, so for keys sharing a canonical name the first one met in the
  // lease map's order is the one kept.
  for (const auto &[key, lease] : leases)
    byCanonicalKey.emplace(canonicalDeviceName(key), &lease);
  // An exact key match wins, so the lease spelled like the device takes precedence over a
  // canonically equal one.
  auto ownerOf = [&](const std::string &key) -> std::optional<Owner> {
    if (auto exact = leases.find(key); exact != leases.end())
      return Owner(exact->second.owner);
    auto it = byCanonicalKey.find(canonicalDeviceName(key));
    if (it == byCanonicalKey.end())
      return std::nullopt;
    return Owner(it->second->owner);
  };
  std::unordered_set<std::string> pooled[2]; // by kind: ios, android
  for (auto pool : allPools)
    for (const auto &name : result.pools[pool])
      pooled[kind(pool) == DeviceKind::ios ? 0 : 1].insert(canonicalDeviceName(name));
  // Pooled names go to the common group; an unpooled name that group() would put in common goes to
  // misc, so common holds only names of the pools in force.
  auto groupOf = [&](DeviceKind rowKind, const std::string &name) {
    if (pooled[rowKind == DeviceKind::ios ? 0 : 1].count(canonicalDeviceName(name)))
      return std::string(commonGroup);
    std::string found = group(name);
    return found == commonGroup ? std::string(miscGroup) : found;
  };
  if (sims)
    for (const auto &sim : *sims) {
      // With Ombra present its slot devices already appear among the slot rows.
      if (ombra && isOmbraSlot(DeviceKind::ios, sim.name))
        continue;
      DeviceRow row;
      row.kind = DeviceKind::ios;
      row.name = sim.name;
      row.exists = true;
      row.booted = sim.booted;
      if (!sim.isAmbiguous)
        row.udid = sim.udid;
      const std::string key = row.leaseKey();
      seen.insert(canonicalDeviceName(key));
      row.owner = ownerOf(key);
      row.leaseUnknown = leasesUnknown;
      result.others.push_back(std::move(row));
    }
  if (androids)
    for (const auto &device : *androids) {
      if (ombra && isOmbraSlot(DeviceKind::android, device.avd))
        continue;
      DeviceRow row;
      row.kind = DeviceKind::android;
      row.name = device.avd;
      row.exists = true;
      row.booted = device.booted;
      row.androidEndpoint = device.endpoint;
      const std::string key = row.leaseKey();
      seen.insert(canonicalDeviceName(key));
      row.owner = ownerOf(key);
      row.leaseUnknown = leasesUnknown;
      result.others.push_back(std::move(row));
    }
  // Leases whose device is not listed become rows with exists false; inventoryUnknown tells
  // whether that kind's list was missing, keys that cannot be split are dropped, and recording the
  // key in seen gives one row per canonical name.
  for (const auto &entry : leases) {
    if (seen.count(canonicalDeviceName(entry.first)))
      continue;
    auto parts = splitLeaseKey(entry.first);
    if (!parts)
      continue;
    DeviceRow row;
    row.kind = parts->first;
    row.name = parts->second;
    const std::string key = row.leaseKey();
    row.owner = ownerOf(key);
    row.inventoryUnknown = row.kind == DeviceKind::ios ? !sims : !androids;
    seen.insert(canonicalDeviceName(key));
    result.others.push_back(std::move(row));
  }
  // Groups and activity are filled in once every row exists, with activity answered through the
  // cache.
  for (auto &row : result.others) {
    row.group = groupOf(row.kind, row.name);
    row.lastActivity = lastActivity(row.owner);
  }
  return result;
}

} // namespace Devices
} // namespace korvel
