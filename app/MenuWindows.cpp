// The menu's windows: the lease history, the storage breakdown and the
// shared-device settings, each made on first use and kept for the run.
#include "app/LeaseHistoryWindow.hpp"
#include "app/MenuController.hpp"
#include "app/PoolSettingsWindow.hpp"
#include "app/StorageWindowController.hpp"

namespace korvel::app {

LeaseHistoryWindow &MenuController::historyWindow() {
  if (!historyWindow_)
    historyWindow_ = std::make_unique<LeaseHistoryWindow>(shared_, platform_);
  return *historyWindow_;
}

StorageWindowController &MenuController::storageWindow() {
  if (!storageWindow_)
    storageWindow_ = std::make_unique<StorageWindowController>(platform_, services_.measureStorage);
  return *storageWindow_;
}

// "最近の予約履歴…": brings the history window to the front and reloads it.
void MenuController::openHistoryWindow() { historyWindow().show(); }

// "容量の内訳…": shows the storage window with deviceStorage_ and
// measuringDisk_ as they are now; its device refresh forces a measurement.
void MenuController::openStorageWindow() {
  storageWindow().show(deviceStorage_, measuringDisk_,
                       guarded([](MenuController &c) { c.measureDiskIfStale(true); }));
}

// "共用端末を選ぶ…" / "共用端末の設定…": the shared-device settings window,
// whose save calls poolSettingsSaved().
void MenuController::openPoolSettings() {
  if (!poolWindow_)
    poolWindow_ = std::make_unique<PoolSettingsWindow>(shared_.directory, platform_);
  poolWindow_->show(onMain([](MenuController &c) { c.poolSettingsSaved(); }));
}

// Called when a disk measurement starts and when it ends, so an open storage
// window can show the sizes being measured and then the new record. The
// model is made here if need be; the window is not.
void MenuController::storageDevicesChanged() {
  if (measuringDisk_)
    storageWindow().updateDevices(std::nullopt, true);
  else
    storageWindow().updateDevices(deviceStorage_, false);
}

// The pools changed: the menu shows them at once (or when it closes), then
// a refresh picks up what the new pools mean for the devices.
void MenuController::poolSettingsSaved() {
  if (menuIsOpen_)
    rebuildWhenClosed_ = true;
  else
    rebuild();
  refresh();
}

} // namespace korvel::app
