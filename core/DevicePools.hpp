#pragma once
// Which device names agents may lease, per pool ("sharedPools" in
// config.json, else the built-in table), and the devices found on this
// machine that could be put into pools.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AndroidDevices.hpp"
#include "core/DeviceKinds.hpp"
#include "core/Leases.hpp"
#include "core/Simulators.hpp"

namespace korvel {

struct DevicePools {
  // A malformed "sharedPools" or a list that fails validate().
  class Failure : public std::exception {
  public:
    enum class Kind { invalid };
    static Failure invalid() { return Failure(); }
    Kind kind() const { return Kind::invalid; }
    // "共用端末の設定を読めません。config.json の sharedPools を確認してください。"
    const char *what() const noexcept override;
    bool operator==(const Failure &) const { return true; }
  };

  // A pool missing from the map has no names; a present pool may be empty.
  std::map<Devices::Pool, std::vector<std::string>> namesByPool;

  DevicePools() = default;
  explicit DevicePools(std::map<Devices::Pool, std::vector<std::string>> names)
      : namesByPool(std::move(names)) {}

  // A pool's names; empty when the pool is absent.
  const std::vector<std::string> &operator[](Devices::Pool pool) const;
  // Stores the list; an empty list makes the pool present and empty.
  void set(Devices::Pool pool, std::vector<std::string> names) { namesByPool[pool] = std::move(names); }

  // True when name is in any pool of that kind.
  bool contains(std::string_view name, DeviceKind kind) const;

  // "sharedPools" of directory's config.json; absent when the key is not
  // there. Throws the errors of Config::read and Failure.
  static std::optional<DevicePools> configuration(const std::string &directory);
  // Throws Failure for an empty name, a name with a line break, or a name
  // seen before in the same or an earlier pool.
  void validate() const;
  // Validates, then writes all four pools under "sharedPools" in a locked
  // update of config.json; every other key stays.
  void save(const std::string &directory) const;

  // The built-in pools that apply while "sharedPools" is absent.
  static const DevicePools &legacy();

  bool operator==(const DevicePools &) const = default;
};

struct PoolInventory {
  struct Choice {
    std::string name;
    DeviceKind kind = DeviceKind::ios;
    std::optional<Devices::Pool> suggested; // absent when the device must not be pooled
    std::optional<std::string> note;        // present exactly when suggested is absent

    // "ios:NAME" / "android:NAME", the shared lease key.
    std::string id() const;
    // ios and duo for a suggested ios or duo; ipad; android; none.
    std::vector<Devices::Pool> allowed() const;
    bool allows(Devices::Pool pool) const;

    bool operator==(const Choice &) const = default;
  };

  std::vector<Choice> choices;
  bool iosAvailable = false;
  bool androidAvailable = false;

  // Absent lists contribute no choices. Slot names are set apart only when
  // the sibling project's store exists.
  static PoolInventory make(const std::optional<std::vector<SimDevice>> &sims,
                            const std::optional<std::vector<AndroidDevice>> &androids,
                            const std::optional<LeaseStore> &ombra);
  // Lists the devices and finds the sibling store; blocking, runs tools.
  static PoolInventory discover(const std::string &directory);

  // The built-in pool names that a discovered device may take, all four pools
  // present.
  DevicePools initialSelection() const;

  bool operator==(const PoolInventory &) const = default;
};

namespace PoolNotes {
inline constexpr const char *ombra = "Ombra で管理";
inline constexpr const char *duplicate = "同名の端末があります";
} // namespace PoolNotes

} // namespace korvel
