/*
 * Runs the controller's life cycle: start sets up the bundled command, the menu callbacks, the
 * first menu, the directory watcher, a first refresh and a 20-second timer. Snapshots and disk
 * measurements run in the background on copies of the stores, the services and the snapshot. They
 * post back to applyRefresh and applyMeasurement, which store the result and rebuild. The flags
 * refreshing_, refreshAgain_ and measuringDisk_ allow one refresh and one measurement at a time.
 * While menuIsOpen_ is set, rebuilds wait in rebuildWhenClosed_ until the menu closes.
 */
#include "app/MenuController.hpp"

#include <exception>
#include <set>
#include <utility>

#include "app/LeaseHistoryWindow.hpp"
#include "app/PoolSettingsWindow.hpp"
#include "app/StorageWindowController.hpp"
#include "core/BootStop.hpp"
#include "core/BundledCLI.hpp"

namespace korvel::app {

namespace {

constexpr std::chrono::seconds refreshInterval{20};
constexpr std::chrono::seconds measurementInterval{300};

} // namespace

DeviceServices DeviceServices::real() {
  DeviceServices services;
  services.snapshot = [](const std::optional<LeaseStore> &ombra, const SharedLeaseStore &shared) {
    return Devices::snapshot(ombra, shared);
  };
  services.inspectWorktree = &WorktreeDetails::inspect;
  services.measureDisk = &DiskUsage::measure;
  services.boot = &Devices::boot;
  services.stop = &Devices::stop;
  services.measureStorage = [](const std::string &label) { return StorageReport::measure(label); };
  return services;
}

// self_ is the only strong owner of the pointer to this; once the controller is destroyed, every
// weak copy held by handlers or posted work fails to lock and does nothing.
MenuController::MenuController(Platform &platform, DeviceServices services)
    : platform_(platform), services_(std::move(services)), self_(std::make_shared<MenuController *>(this)),
      ombra_(Config::ombraStore(SharedLeaseStore::defaultDirectory())),
      shared_(SharedLeaseStore::defaultDirectory()) {}

// Defined here, where the window headers are included, because destroying the unique_ptr members
// needs their complete types.
MenuController::~MenuController() = default;

std::function<void()> MenuController::guarded(std::function<void(MenuController &)> action) const {
  struct Guarded {
    std::weak_ptr<MenuController *> controller;
    std::function<void(MenuController &)> action;
  };
  // Shared so that a copy on the stack outlives the item's own handler when
  // the action replaces the menu that holds the item.
  auto shared = std::make_shared<const Guarded>(Guarded{self_, std::move(action)});
  return [shared] {
    auto keep = shared;
    if (auto self = keep->controller.lock())
      keep->action(**self);
  };
}

// Unlike guarded(), it keeps no extra copy on the stack; the weak lock alone decides whether the
// action runs.
std::function<void()> MenuController::onMain(std::function<void(MenuController &)> action) const {
  return [weak = std::weak_ptr<MenuController *>(self_), action = std::move(action)] {
    if (auto self = weak.lock())
      action(**self);
  };
}

void MenuController::start() {
  // A failure is kept as text in cliInstallError_, and start carries on with the rest of its
  // steps.
  try {
    prepareBundledCLI(false);
  } catch (const std::exception &error) {
    cliInstallError_ = std::string("予約コマンドを設定できませんでした。") + error.what();
  }
  platform_.statusItem.setIcon(0);
  platform_.statusItem.setMenuCallbacks(guarded([](MenuController &c) { c.menuWillOpen(); }),
                                        guarded([](MenuController &c) { c.menuDidClose(); }));
  // Runs before any snapshot, while loaded_ is still false.
  rebuild();
  watchSupportDirectory();
  // Needed at once because the timer's first tick comes only after one full interval.
  refresh();
  timer_ = platform_.scheduler.repeatEvery(refreshInterval, onMain([](MenuController &c) { c.refresh(); }));
}

void MenuController::willTerminate() { supportWatcher_.reset(); }

void MenuController::menuWillOpen() { menuIsOpen_ = true; }

void MenuController::menuDidClose() {
  menuIsOpen_ = false;
  if (rebuildWhenClosed_) {
    rebuildWhenClosed_ = false;
    rebuild();
  }
  // Closing the menu always asks for a fresh snapshot, even when nothing was deferred.
  refresh();
}

void MenuController::watchSupportDirectory() {
  try {
    shared_.prepareDirectory();
  } catch (const std::exception &) {
    // The same happens when watchDirectory returns null: supportWatcher_ stays empty.
    return; // no watcher for this run; the timer still refreshes
  }
  // Bursts of events are absorbed by the coalescing of refresh().
  auto watch =
      platform_.scheduler.watchDirectory(shared_.directory, onMain([](MenuController &c) { c.refresh(); }));
  if (watch)
    supportWatcher_ = std::move(watch);
}

void MenuController::refresh() {
  // For example, three calls during one run set the flag once, so only one more run follows.
  if (refreshing_) {
    refreshAgain_ = true;
    return;
  }
  refreshing_ = true;
  // The task gets copies of the stores and services; mainThread is taken by reference because the
  // platform outlives the controller.
  platform_.background.run(Priority::userInitiated, [ombra = ombra_, shared = shared_, services = services_,
                                                     &mainThread = platform_.mainThread,
                                                     apply = std::weak_ptr<MenuController *>(self_)] {
    Snapshot fresh = services.snapshot(ombra, shared);
    // The set gives each owner path once, so a worktree shared by several rows is inspected only
    // once. Paths that inspect to nothing are left out of details.
    std::set<std::string> paths;
    for (const auto &row : fresh.rows)
      if (row.owner)
        paths.insert(row.owner->path);
    for (const auto &row : fresh.others)
      if (row.owner)
        paths.insert(row.owner->path);
    std::map<std::string, WorktreeDetails> details;
    for (const auto &path : paths)
      if (auto found = services.inspectWorktree(path))
        details.emplace(path, std::move(*found));
    mainThread.post([apply, fresh = std::move(fresh), details = std::move(details)]() mutable {
      if (auto self = apply.lock())
        (*self)->applyRefresh(std::move(fresh), std::move(details));
    });
  });
}

void MenuController::applyRefresh(Snapshot fresh, std::map<std::string, WorktreeDetails> details) {
  // The first result always counts as changed, because loaded_ is still false.
  const bool changed = !(fresh == snapshot_) || details != worktrees_ || !loaded_;
  snapshot_ = std::move(fresh);
  worktrees_ = std::move(details);
  loaded_ = true;
  // Must be cleared before the refresh() below, or that call would only set refreshAgain_ again
  // and no run would start.
  refreshing_ = false;
  if (changed) {
    if (menuIsOpen_)
      rebuildWhenClosed_ = true;
    else
      rebuild();
  }
  // Every applied refresh asks for a measurement; the age check decides whether one starts.
  measureDiskIfStale(false);
  if (refreshAgain_) {
    refreshAgain_ = false;
    refresh();
  }
}

void MenuController::measureDiskIfStale(bool force) {
  if (measuringDisk_)
    return;
  // With the last measurement finished at time t, an unforced call at t+299 s returns and one at
  // t+300 s measures. With no measurement yet, it always measures.
  if (!force && diskMeasuredAt_ && platform_.clock.now() - *diskMeasuredAt_ < measurementInterval)
    return;
  measuringDisk_ = true;
  // Comes after measuringDisk_ is set, so an open storage window shows the measuring state.
  storageDevicesChanged();
  platform_.background.run(Priority::utility, [snapshot = snapshot_, services = services_,
                                               &mainThread = platform_.mainThread,
                                               apply = std::weak_ptr<MenuController *>(self_)] {
    DiskSizes sizes = services.measureDisk(diskTargets(snapshot));
    // Measures the snapshot as it was when the task was posted, even if later refreshes replace
    // snapshot_.
    DeviceStorage storage = DeviceStorage::capture(snapshot, sizes, DeviceStorage::last());
    // With no size at all the previous record stays the baseline.
    if (!sizes.empty()) {
      try {
        storage.save();
      } catch (const std::exception &) {
        // The record in memory is still shown.
      }
    }
    mainThread.post([apply, sizes = std::move(sizes), storage = std::move(storage)]() mutable {
      if (auto self = apply.lock())
        (*self)->applyMeasurement(std::move(sizes), std::move(storage));
    });
  });
}

void MenuController::applyMeasurement(DiskSizes sizes, DeviceStorage storage) {
  diskSizes_ = std::move(sizes);
  deviceStorage_ = std::move(storage);
  // Stamped when the result is applied, so the 300 seconds count from the end of the measurement.
  diskMeasuredAt_ = platform_.clock.now();
  measuringDisk_ = false;
  storageDevicesChanged();
  if (menuIsOpen_)
    rebuildWhenClosed_ = true;
  else
    rebuild();
}

std::int64_t MenuController::diskTotal() const { return DiskUsage::total(diskSizes_); }

void MenuController::rebuild() {
  const int count = snapshot_.bootedCount();
  platform_.statusItem.setIcon(count);
  // For example, a count of 2 gives "起動中の端末 2 台"; 0 or less gives the message for none.
  platform_.statusItem.setToolTip(count < 1 ? std::string("起動中の端末はありません")
                                            : "起動中の端末 " + std::to_string(count) + " 台");
  rebuildMenu();
}

} // namespace korvel::app
