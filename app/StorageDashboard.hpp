#pragma once
// The storage window's model: runs the environment-wide storage check
// progressively, keeps the report on display and the one it is compared
// with, and derives what every label shows (value, status, change). It also
// holds the per-device sizes the menu measures. Main thread only; views
// subscribe and re-read on every change.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/Observers.hpp"
#include "app/Platform.hpp"
#include "core/DeviceStorage.hpp"
#include "core/StorageReport.hpp"

namespace korvel::app {

class StorageDashboard {
public:
  // What the model needs from the desktop.
  struct Services {
    MainThread &mainThread;
    Background &background;
    Clock &clock;
    Desktop &desktop;
  };

  // Reads device-storage.json. An empty measurer measures for real.
  StorageDashboard(std::optional<StorageReport> previous, Services services,
                   StorageReport::Measurer measurer = {});
  StorageDashboard(const StorageDashboard &) = delete;
  StorageDashboard &operator=(const StorageDashboard &) = delete;

  // Starts a check unless the report on display is less than 60 s old (one
  // dated in the future counts as fresh).
  void refreshIfStale();
  // Starts a check unless one runs; returns at once.
  void measure();
  // The re-measure button: a check, then a new device measurement.
  void remeasure();
  // Puts the investigation request on the clipboard; nothing without a report.
  void copyReport();

  // Set by the menu: its device record (absent keeps the one held), whether
  // its device measurement runs, and how to ask it for a new one.
  void updateDevices(const std::optional<DeviceStorage> &deviceStorage, bool measuring);
  void setOnDeviceRefresh(std::function<void()> onDeviceRefresh);

  // What a label shows.
  std::optional<std::int64_t> value(const std::string &label) const;
  std::optional<std::string> status(const std::string &label) const;
  std::optional<std::string> change(const std::string &label) const;

  const std::optional<StorageReport> &report() const { return report_; }
  const std::optional<StorageReport> &baseline() const { return baseline_; }
  const std::map<std::string, std::int64_t> &fresh() const { return fresh_; }
  const std::set<std::string> &checked() const { return checked_; }
  bool isMeasuring() const { return isMeasuring_; }
  bool saveFailed() const { return saveFailed_; }
  bool copied() const { return copied_; }
  const std::optional<DeviceStorage> &deviceStorage() const { return deviceStorage_; }
  bool isMeasuringDevices() const { return isMeasuringDevices_; }

  [[nodiscard]] Subscription subscribe(std::function<void()> onChanged) {
    return changed_.subscribe(std::move(onChanged));
  }

  // "±0.0 GB" below 0.05 GB either way, else "%+.1f GB" (full stop, ASCII
  // signs).
  static std::string changeText(double gigabytes);

private:
  void received(const std::string &label, std::optional<std::int64_t> bytes);
  void finish(const StorageReport &finished);

  Services services_;
  StorageReport::Measurer measurer_;

  std::optional<StorageReport> report_;
  std::optional<StorageReport> baseline_;
  std::map<std::string, std::int64_t> fresh_;
  std::set<std::string> checked_;
  bool isMeasuring_ = false;
  bool saveFailed_ = false;
  bool copied_ = false;
  std::optional<DeviceStorage> deviceStorage_;
  bool isMeasuringDevices_ = false;
  std::function<void()> onDeviceRefresh_;

  Observers changed_;
  // A check in flight holds this weakly: results arriving after the model
  // is gone are dropped.
  std::shared_ptr<StorageDashboard *> self_ = std::make_shared<StorageDashboard *>(this);
};

} // namespace korvel::app
