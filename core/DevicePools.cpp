/*
 * Loads, validates and saves the per-pool device names stored under "sharedPools" in config.json,
 * with a built-in table for when that key is absent. configuration turns each pool's JSON array
 * into a list and throws on any unknown pool, non-string entry or validation failure. save
 * validates the pools and writes all four back through a locked Config::update.
 * PoolInventory::make turns listed simulators and AVDs into choices, withholding a pool suggestion
 * from slot names and from names that collide under canonical comparison. initialSelection keeps
 * the built-in names that a discovered device can fill.
 */
#include "core/DevicePools.hpp"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include <unicode/utf8.h>

#include "core/Config.hpp"

namespace korvel {

namespace {

// A character that starts with one of these code points breaks the line
// (a CR LF pair starts with CR, so it is caught too).
bool hasLineBreak(std::string_view name) {
  int32_t at = 0;
  const auto *bytes = reinterpret_cast<const uint8_t *>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  while (at < length) {
    UChar32 c;
    // Ill-formed bytes decode to a negative value that matches no case, so scanning just moves
    // past them.
    U8_NEXT(bytes, at, length, c);
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      break;
    }
  }
  return false;
}

} // namespace

const char *DevicePools::Failure::what() const noexcept {
  return "共用端末の設定を読めません。config.json の sharedPools を確認してください。";
}

const std::vector<std::string> &DevicePools::operator[](Devices::Pool pool) const {
  // A static empty list lets an absent pool be returned by reference like a present one.
  static const std::vector<std::string> none;
  auto it = namesByPool.find(pool);
  return it == namesByPool.end() ? none : it->second;
}

bool DevicePools::contains(std::string_view name, DeviceKind kind) const {
  for (auto pool : Devices::allPools) {
    // Only pools of the asked kind are searched, so an ios name never matches an android pool.
    if (Devices::kind(pool) != kind)
      continue;
    for (const auto &candidate : (*this)[pool])
      if (sameDeviceName(candidate, name))
        return true;
  }
  return false;
}

std::optional<DevicePools> DevicePools::configuration(const std::string &directory) {
  const nlohmann::json config = Config::read(directory);
  auto member = config.find("sharedPools");
  if (member == config.end())
    return std::nullopt;
  // Once the key is present, any malformed content throws rather than falling back to the built-in
  // table.
  if (!member->is_object())
    throw Failure::invalid();
  DevicePools pools;
  for (const auto &[raw, list] : member->items()) {
    // Keys must be exact pool raw names, and an unknown key throws; pools the object leaves out
    // stay absent and read as empty.
    auto pool = Devices::poolFromRaw(raw);
    if (!pool || !list.is_array())
      throw Failure::invalid();
    std::vector<std::string> names;
    for (const auto &name : list) {
      if (!name.is_string())
        throw Failure::invalid();
      names.push_back(name.get<std::string>());
    }
    pools.set(*pool, std::move(names));
  }
  pools.validate();
  return pools;
}

void DevicePools::validate() const {
  std::unordered_set<std::string> seen;
  for (auto pool : Devices::allPools)
    for (const auto &name : (*this)[pool])
      if (name.empty() || hasLineBreak(name) || !seen.insert(canonicalDeviceName(name)).second)
        throw Failure::invalid();
}

void DevicePools::save(const std::string &directory) const {
  validate();
  nlohmann::json pools = nlohmann::json::object();
  for (auto pool : Devices::allPools)
    pools[std::string(Devices::rawValue(pool))] = (*this)[pool];
  Config::update(directory, [&](nlohmann::json &config) { config["sharedPools"] = pools; });
}

const DevicePools &DevicePools::legacy() {
  // A function-local static is initialised once, thread-safely.
  static const DevicePools table(std::map<Devices::Pool, std::vector<std::string>>{
      {Devices::Pool::ios,
       {"Dev iPhone 1", "Dev iPhone 2", "Dev iPhone 3", "Dev iPhone 4", "Dev iPhone 5", "Dev iPhone"}},
      {Devices::Pool::duo, {"Dev iPhone Duo"}},
      {Devices::Pool::ipad, {"Dev iPad", "Dev iPad 2", "Dev iPad 3"}},
      {Devices::Pool::android, {"Dev_Pixel", "Dev_Pixel_2", "Dev_Pixel_3", "Dev_Pixel_4"}},
  });
  return table;
}

std::string PoolInventory::Choice::id() const { return SharedLeaseStore::key(kind, name); }

std::vector<Devices::Pool> PoolInventory::Choice::allowed() const {
  // Without a suggestion the device may go in no pool.
  if (!suggested)
    return {};
  switch (*suggested) {
  case Devices::Pool::ios:
  case Devices::Pool::duo:
    // ios and duo accept each other's devices; ipad and android accept only their own.
    return {Devices::Pool::ios, Devices::Pool::duo};
  case Devices::Pool::ipad:
    return {Devices::Pool::ipad};
  case Devices::Pool::android:
    return {Devices::Pool::android};
  }
  return {};
}

bool PoolInventory::Choice::allows(Devices::Pool pool) const {
  for (auto candidate : allowed())
    if (candidate == pool)
      return true;
  return false;
}

PoolInventory PoolInventory::make(const std::optional<std::vector<SimDevice>> &sims,
                                  const std::optional<std::vector<AndroidDevice>> &androids,
                                  const std::optional<LeaseStore> &ombra) {
  std::unordered_set<std::string> simNames;
  if (sims)
    for (const auto &sim : *sims)
      simNames.insert(canonicalDeviceName(sim.name));
  std::set<std::string> avdNames;
  // avdNames drops exact repeats and keeps the names sorted, while avdKeys counts spellings per
  // canonical form. Example: composed and decomposed "Café" give a count of 2.
  std::unordered_map<std::string, int> avdKeys; // canonical name -> distinct spellings
  if (androids)
    for (const auto &device : *androids)
      if (avdNames.insert(device.avd).second)
        ++avdKeys[canonicalDeviceName(device.avd)];

  PoolInventory inventory;
  inventory.iosAvailable = sims.has_value();
  inventory.androidAvailable = androids.has_value();
  if (sims)
    for (const auto &sim : *sims) {
      // Simulators without a pool contribute no choice.
      if (!sim.pool)
        continue;
      Choice choice{sim.name, DeviceKind::ios, std::nullopt, std::nullopt};
      // The slot test comes first and applies only when the sibling store was found; otherwise
      // slot names are judged like any other name.
      if (ombra && Devices::isOmbraSlot(DeviceKind::ios, sim.name))
        choice.note = PoolNotes::ombra;
      else if (sim.isAmbiguous || avdKeys.count(canonicalDeviceName(sim.name)))
        choice.note = PoolNotes::duplicate;
      else
        choice.suggested = sim.pool;
      inventory.choices.push_back(std::move(choice));
    }
  for (const auto &name : avdNames) {
    Choice choice{name, DeviceKind::android, std::nullopt, std::nullopt};
    const std::string key = canonicalDeviceName(name);
    if (ombra && Devices::isOmbraSlot(DeviceKind::android, name))
      choice.note = PoolNotes::ombra;
    // Two AVDs whose names differ only in Unicode composition are one name
    // for a lease, so neither can be pooled.
    else if (simNames.count(key) || avdKeys[key] > 1)
      choice.note = PoolNotes::duplicate;
    else
      choice.suggested = Devices::Pool::android;
    inventory.choices.push_back(std::move(choice));
  }
  return inventory;
}

PoolInventory PoolInventory::discover(const std::string &directory) {
  auto sims = Devices::simulators();
  auto androids = Devices::androidInventory(Devices::AndroidPaths(), false);
  auto ombra = Config::ombraStore(directory);
  return make(sims, androids, ombra);
}

// Built-in names are kept in their table order, each only if a choice of the pool's kind with an
// equal name allows that pool. Example: a simulator "Dev iPhone 1" suggested for ios is allowed in
// ios and duo, so it is kept in ios; one with a note is allowed nowhere.
DevicePools PoolInventory::initialSelection() const {
  DevicePools selection;
  for (auto pool : Devices::allPools) {
    std::vector<std::string> kept;
    for (const auto &name : DevicePools::legacy()[pool])
      for (const auto &choice : choices)
        if (choice.kind == Devices::kind(pool) && choice.allows(pool) && sameDeviceName(choice.name, name)) {
          kept.push_back(name);
          break;
        }
    // Every pool is set, even to an empty list, so all four are present in the result.
    selection.set(pool, std::move(kept));
  }
  return selection;
}

} // namespace korvel
