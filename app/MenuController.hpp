#pragma once
// The menu-bar application: owns every piece of application state, keeps the
// device snapshot current (refresh loop, state-directory watcher, 20-second
// timer), measures device disk usage now and then, builds the status menu
// from that state and carries out the device actions chosen in it.
//
// Everything here runs on the main thread. Background work gets copies of
// the stores and of the snapshot and posts its result back; what it posts,
// and every menu handler, holds the controller weakly, so a late result or a
// click on an item of an old menu never reaches a controller that is gone.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Platform.hpp"
#include "core/AndroidDevices.hpp"
#include "core/DeviceKinds.hpp"
#include "core/DeviceStorage.hpp"
#include "core/DiskUsage.hpp"
#include "core/Leases.hpp"
#include "core/Owner.hpp"
#include "core/SharedLeases.hpp"
#include "core/Snapshot.hpp"
#include "core/StorageReport.hpp"
#include "core/WorktreeDetails.hpp"

namespace korvel::app {

// The device a menu action works on, as the menu showed it when it was built.
struct Target {
  struct Slot {
    korvel::Platform platform = korvel::Platform::ios;
    int number = 1;
    bool operator==(const Slot &) const = default;
  };

  DeviceKind kind = DeviceKind::ios;
  std::string name;
  std::optional<std::string> udid;
  std::optional<AndroidEndpoint> androidEndpoint;
  std::optional<Slot> slot;              // only for the sibling project's slots
  std::optional<std::string> shownOwner; // the owner path shown; absent when none

  static Target from(const SlotRow &row);
  static Target from(const DeviceRow &row);

  bool operator==(const Target &) const = default;
};

// The work the controller hands to the background: the real device, git and
// disk operations, replaced in tests.
struct DeviceServices {
  std::function<Snapshot(const std::optional<LeaseStore> &, const SharedLeaseStore &)> snapshot;
  std::function<std::optional<WorktreeDetails>(const std::string &)> inspectWorktree;
  std::function<DiskSizes(const std::vector<MeasurementTarget> &)> measureDisk;
  std::function<bool(DeviceKind, const std::string &, const std::optional<std::string> &)> boot;
  std::function<bool(DeviceKind, const std::string &, const std::optional<std::string> &,
                     const std::optional<AndroidEndpoint> &)>
      stop;
  // One measurement of the storage window's check, by label.
  StorageReport::Measurer measureStorage;

  static DeviceServices real();
};

class LeaseHistoryWindow;
class StorageWindowController;
class PoolSettingsWindow;

class MenuController : public Application {
public:
  // Stores on the state directory as it is now; nothing is started.
  explicit MenuController(Platform &platform, DeviceServices services = DeviceServices::real());
  ~MenuController() override;
  MenuController(const MenuController &) = delete;
  MenuController &operator=(const MenuController &) = delete;

  // Application: command link, status item, first menu, watcher, first
  // refresh and the timer. The single-instance check is the desktop's.
  void start() override;
  // Stops the watcher; the timer is left to the process's end.
  void willTerminate() override;

  // The status item's menu callbacks.
  void menuWillOpen();
  void menuDidClose();

  // The icon, tooltip and menu from the current state.
  void rebuild();
  // A new snapshot in the background; requests during a run coalesce into
  // exactly one more run.
  void refresh();
  // A disk measurement in the background unless one runs or (not forced)
  // the last one finished less than 300 seconds ago.
  void measureDiskIfStale(bool force);
  void watchSupportDirectory();

  // Empties the menu and fills it again from the state; main thread only.
  void rebuildMenu();
  // The menu for a snapshot as indented lines, for "--print-menu"; the
  // controller must not have been started.
  std::string menuDescription(const Snapshot &snapshot);

  // Device actions; each runs its re-check and change in the background.
  void bootFromMenu(const Target &target, const std::optional<Owner> &owner, bool unknown);
  void stop(const Target &target, bool alsoFree, const std::optional<Owner> &owner);
  void free(const Target &target, const std::optional<Owner> &owner, bool booted);
  void stopStrays(const std::vector<Target> &targets);
  // Booted devices and slots without a lease (read, not unknown) that can be stopped.
  static std::vector<Target> strayTargets(const Snapshot &snapshot);

  // Background halves of the actions: the failure text, or nothing.
  static std::optional<std::string> ownerChanged(const Target &target, const std::optional<LeaseStore> &ombra,
                                                 const SharedLeaseStore &shared);
  static std::optional<std::string> stopConfirmed(const Target &target, bool alsoFree,
                                                  const std::optional<LeaseStore> &ombra,
                                                  const SharedLeaseStore &shared,
                                                  const DeviceServices &services);

  // The disk-size suffix "（12 GB）" when the key's size is known.
  std::string sizeText(const std::string &text, const std::optional<std::string> &diskKey) const;
  // One device row with its submenu of details and actions.
  MenuItem item(std::string header, Target target, bool exists, bool booted, bool canStop,
                const std::optional<Owner> &owner, std::optional<double> lastActivity, bool unknown,
                bool canBoot, bool compact, bool inventoryUnknown) const;

  // State, read by the tests and the windows.
  const Snapshot &snapshot() const { return snapshot_; }
  const std::map<std::string, WorktreeDetails> &worktrees() const { return worktrees_; }
  bool loaded() const { return loaded_; }
  bool refreshing() const { return refreshing_; }
  bool measuringDisk() const { return measuringDisk_; }
  const DiskSizes &diskSizes() const { return diskSizes_; }
  std::optional<std::chrono::system_clock::time_point> diskMeasuredAt() const { return diskMeasuredAt_; }
  const std::optional<DeviceStorage> &deviceStorage() const { return deviceStorage_; }
  const std::optional<std::string> &cliInstallError() const { return cliInstallError_; }
  std::int64_t diskTotal() const;
  const SharedLeaseStore &shared() const { return shared_; }
  const std::shared_ptr<const Menu> &menu() const { return menu_; }
  // The windows' controllers once made; null before first use.
  const LeaseHistoryWindow *historyWindowIfMade() const { return historyWindow_.get(); }
  StorageWindowController *storageWindowIfMade() const { return storageWindow_.get(); }

private:
  // A handler that runs action on this controller while it exists. The
  // handler keeps its own state alive while it runs, so it may replace the
  // menu that holds it.
  std::function<void()> guarded(std::function<void(MenuController &)> action) const;
  // The same for work posted back from the background.
  std::function<void()> onMain(std::function<void(MenuController &)> action) const;

  void applyRefresh(Snapshot fresh, std::map<std::string, WorktreeDetails> details);
  void applyMeasurement(DiskSizes sizes, DeviceStorage storage);
  bool confirm(const std::string &message, const std::string &detail, const std::string &button);
  void run(std::function<std::optional<std::string>()> work);

  void addPoolSettings(Menu &menu, const std::string &title);
  void addFooter(Menu &menu, bool showSettings);
  // What a device row's actions act on, as the menu showed it; the row's
  // handlers share one.
  struct ShownDevice {
    std::weak_ptr<MenuController *> controller;
    Target target;
    std::optional<Owner> owner;
    bool booted = false;
  };
  // A handler that runs action with the row's record while the controller
  // exists; like guarded(), it keeps what it uses alive while it runs.
  static std::function<void()> deviceAction(std::shared_ptr<const ShownDevice> shown,
                                            void (*action)(MenuController &, const ShownDevice &));
  std::shared_ptr<Menu> deviceSubmenu(std::string header, Target target, bool booted, bool canStop,
                                      const std::optional<Owner> &owner, std::optional<double> lastActivity,
                                      bool unknown, bool canBoot, std::string_view stateText,
                                      std::string_view leaseWord) const;

  // Window glue (MenuWindows.cpp).
  void openHistoryWindow();
  void openStorageWindow();
  void openPoolSettings();
  void storageDevicesChanged();
  void poolSettingsSaved();

  Platform &platform_;
  DeviceServices services_;
  std::shared_ptr<MenuController *> self_; // handlers hold it weakly
  std::shared_ptr<const Menu> menu_ = std::make_shared<Menu>();
  std::optional<LeaseStore> ombra_;
  SharedLeaseStore shared_;
  Snapshot snapshot_;
  std::map<std::string, WorktreeDetails> worktrees_;
  bool loaded_ = false;
  std::optional<std::string> cliInstallError_;
  bool refreshing_ = false;
  bool refreshAgain_ = false;
  bool menuIsOpen_ = false;
  bool rebuildWhenClosed_ = false;
  std::unique_ptr<Timer> timer_;
  std::unique_ptr<DirectoryWatch> supportWatcher_;
  DiskSizes diskSizes_;
  std::optional<std::chrono::system_clock::time_point> diskMeasuredAt_;
  bool measuringDisk_ = false;
  std::optional<DeviceStorage> deviceStorage_;
  mutable std::map<double, std::string> activityTexts_; // per rebuild

  // Windows, each made on first use (MenuWindows.cpp).
  std::unique_ptr<PoolSettingsWindow> poolWindow_;
  LeaseHistoryWindow &historyWindow();
  StorageWindowController &storageWindow();
  std::unique_ptr<LeaseHistoryWindow> historyWindow_;
  std::unique_ptr<StorageWindowController> storageWindow_;
};

// The owner as the row title shows it: "Claude / fix-login"; a name longer
// than 24 user-perceived characters keeps 23 and gets "…".
std::string ownerDisplayText(const Owner &owner);

// The "Git の最終更新" date: abbreviated month, day, hour with day period
// where the locale has one, minute; ja_JP, local time zone.
std::string lastActivityText(double unixSeconds);

} // namespace korvel::app
