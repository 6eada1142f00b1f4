/*
 * Gives the menu a model and a window that are each created once and then kept. show() passes the
 * menu's device state to the model, brings up the window and starts a check when the report is
 * stale.
 */
#include "app/StorageWindowController.hpp"

#include <utility>

namespace korvel::app {

StorageWindowController::StorageWindowController(Platform &platform, StorageReport::Measurer measurer)
    : platform_(platform), measurer_(std::move(measurer)) {}

// The model is built on first use and reads the previous report once. After that, every caller
// gets the same instance.
StorageDashboard &StorageWindowController::model() {
  if (!model_)
    model_ = std::make_unique<StorageDashboard>(
        StorageReport::previous(),
        StorageDashboard::Services{platform_.mainThread, platform_.background, platform_.clock,
                                   platform_.desktop},
        measurer_);
  return *model_;
}

void StorageWindowController::show(const std::optional<DeviceStorage> &deviceStorage, bool measuring,
                                   std::function<void()> onDeviceRefresh) {
  StorageDashboard &dashboard = model();
  // The callback and the device state are set before the window is built, so the window's first
  // read already sees them. The staleness check runs only after the window is shown.
  dashboard.setOnDeviceRefresh(std::move(onDeviceRefresh));
  dashboard.updateDevices(deviceStorage, measuring);
  if (!window_)
    window_ = platform_.windows.storageWindow(dashboard);
  window_->show();
  dashboard.refreshIfStale();
}

void StorageWindowController::updateDevices(const std::optional<DeviceStorage> &deviceStorage,
                                            bool measuring) {
  model().updateDevices(deviceStorage, measuring);
}

} // namespace korvel::app
