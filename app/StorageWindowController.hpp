#pragma once
// The storage window's owner and the only thing the menu talks to about it.
// The model is made on first need (reading the last check and the device
// record), the window on the first show(); both are kept from then on.
#include <functional>
#include <memory>
#include <optional>

#include "app/Platform.hpp"
#include "app/StorageDashboard.hpp"

namespace korvel::app {

class StorageWindowController {
public:
  // An empty measurer measures for real.
  explicit StorageWindowController(Platform &platform, StorageReport::Measurer measurer = {});

  // The menu's storage item: hands over the menu's device record (absent
  // keeps the model's), whether its device measurement runs and how to start
  // a new one; brings the window to the front; checks again when the report
  // is a minute old or older.
  void show(const std::optional<DeviceStorage> &deviceStorage, bool measuring,
            std::function<void()> onDeviceRefresh);
  // The menu's device measurement started (absent, true) or ended (record,
  // false). Never builds the window.
  void updateDevices(const std::optional<DeviceStorage> &deviceStorage, bool measuring);

  StorageDashboard &model();
  bool hasModel() const { return model_ != nullptr; }
  bool hasWindow() const { return window_ != nullptr; }

private:
  Platform &platform_;
  StorageReport::Measurer measurer_;
  std::unique_ptr<StorageDashboard> model_;
  std::unique_ptr<WindowView> window_; // after model_: the view goes first
};

} // namespace korvel::app
