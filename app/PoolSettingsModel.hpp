#pragma once
// The state of the shared-device settings window: the discovered devices,
// the pools being edited and the messages shown, with every operation that
// changes them. Plain C++ on the main thread; the desktop draws it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Observers.hpp"
#include "app/Platform.hpp"
#include "core/DevicePools.hpp"

namespace korvel::app {

// How a row shows the pool its device is in or would join.
enum class PoolDisplay {
  none, // no effective pool: nothing shown, the tick box is disabled
  text, // the pool's title in muted text
  menu, // a pull-down of the allowed pools
};

// One line of the device list, with what the current state makes of it.
struct PoolSettingsRow {
  std::string name;
  DeviceKind kind = DeviceKind::ios;
  std::optional<Devices::Pool> suggested;
  std::vector<Devices::Pool> allowed;
  std::optional<std::string> note;
  bool missing = false; // configured but not discovered

  std::optional<Devices::Pool> effectivePool; // what ticking the box puts it into
  std::optional<Devices::Pool> currentPool;   // the pool it is in now
  bool ticked = false;
  bool tickEnabled = false;
  PoolDisplay display = PoolDisplay::none;
  bool dividerAfter = false;

  bool operator==(const PoolSettingsRow &) const = default;
};

struct PoolSettingsSection {
  std::string title;
  DeviceKind kind = DeviceKind::ios;
  bool available = false;
  std::optional<std::string> message; // the unavailable or empty-list text
  std::vector<PoolSettingsRow> rows;  // discovered rows, then missing-device rows

  bool operator==(const PoolSettingsSection &) const = default;
};

class PoolSettingsModel {
public:
  // Blocking device discovery; PoolInventory::discover outside tests.
  using Discover = std::function<PoolInventory(const std::string &directory)>;

  // onSave runs after a successful save, onClose when the window should close
  // (the close button and after a successful save).
  PoolSettingsModel(std::string directory, MainThread &mainThread, Background &background, Desktop &desktop,
                    std::function<void()> onSave, std::function<void()> onClose,
                    Discover discover = PoolInventory::discover);
  PoolSettingsModel(const PoolSettingsModel &) = delete;
  PoolSettingsModel &operator=(const PoolSettingsModel &) = delete;

  [[nodiscard]] Subscription subscribe(std::function<void()> onChanged) {
    return changed_.subscribe(std::move(onChanged));
  }

  const std::string &directory() const { return directory_; }
  const std::optional<PoolInventory> &inventory() const { return inventory_; }
  const DevicePools &selection() const { return selection_; }
  const std::map<std::string, Devices::Pool> &lastPool() const { return lastPool_; }
  bool loading() const { return loading_; }
  const std::optional<std::string> &loadError() const { return loadError_; }
  const std::optional<std::string> &saveError() const { return saveError_; }
  bool guideCopied() const { return guideCopied_; }

  // Reads the configured pools, then discovers the devices in the
  // background. A first load (or one after a configuration error) selects
  // the configured pools or the inventory's proposal; later ones keep the
  // user's unsaved edits.
  void reload();
  // A discovery still running will change nothing when it ends.
  void cancelLoads();

  // The first pool of that kind whose list holds the name.
  std::optional<Devices::Pool> selectedPool(const std::string &name, DeviceKind kind) const;
  // Moves the device into pool (appended at the end), or out of every pool
  // when pool is none. Asking for the pool it is in changes nothing.
  void setPool(std::optional<Devices::Pool> pool, const std::string &name, DeviceKind kind);
  // The pool ticking the row's box would put the device into.
  std::optional<Devices::Pool> effectivePool(const std::string &name, DeviceKind kind,
                                             std::optional<Devices::Pool> suggested,
                                             const std::vector<Devices::Pool> &allowed) const;
  // Names in all pools, a name listed twice counting twice.
  std::size_t selectedCount() const;
  // The pools holding names, in pool order, with their counts.
  std::vector<std::pair<Devices::Pool, std::size_t>> poolCounts() const;

  // The two sections of the device list; empty without an inventory.
  std::vector<PoolSettingsSection> sections() const;

  bool canRediscover() const { return !loading_; }
  bool canSave() const { return !loading_ && inventory_.has_value(); }

  // Writes the selection under the configuration's lock (blocking). On
  // success calls onSave once and closes; on failure keeps the message.
  void save();
  void close();
  void copyGuide();

  // The five lines placed on the clipboard for coding agents.
  static const std::string &reservationGuide();

  static constexpr const char *loadErrorText =
      "設定を読めません。Pallimo の config.json を確認してから再検索してください。";
  static constexpr const char *saveErrorText =
      "設定を保存できません。設定フォルダの権限や内容を確認してください。";

private:
  // Tests reach selections no valid configuration can hold (a name listed
  // twice).
  friend struct PoolSettingsModelProbe;

  // current is the pool the device is in now, looked up by the caller.
  std::optional<Devices::Pool> effectivePool(std::optional<Devices::Pool> current, const std::string &name,
                                             DeviceKind kind, std::optional<Devices::Pool> suggested,
                                             const std::vector<Devices::Pool> &allowed) const;
  PoolSettingsRow makeRow(std::string name, DeviceKind kind, std::optional<Devices::Pool> current,
                          std::optional<Devices::Pool> suggested, std::vector<Devices::Pool> allowed,
                          std::optional<std::string> note, bool missing) const;
  void finishLoad(std::optional<DevicePools> configured, PoolInventory found);

  std::string directory_;
  MainThread &mainThread_;
  Background &background_;
  Desktop &desktop_;
  std::function<void()> onSave_;
  std::function<void()> onClose_;
  Discover discover_;

  std::optional<PoolInventory> inventory_;
  DevicePools selection_;
  std::map<std::string, Devices::Pool> lastPool_;
  bool loading_ = true;
  std::optional<std::string> loadError_;
  std::optional<std::string> saveError_;
  bool guideCopied_ = false;

  // A running discovery holds this weakly; replacing or dropping it makes
  // the discovery's result land nowhere.
  std::shared_ptr<int> loadToken_ = std::make_shared<int>(0);
  Observers changed_;
};

} // namespace korvel::app
