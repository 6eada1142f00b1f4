/*
 * Holds the storage window's figures during and after a measurement. measure starts
 * StorageReport::measureProgressively on a background thread, which posts each label's result to
 * received and the full report to finish on the main thread. Those posts go through a weak pointer
 * from self_, so they reach only a dashboard that still exists. value, status and change combine
 * the fresh results, the finished report_ and the baseline to give each row its number, its state
 * text and its change since the baseline.
 */
#include "app/StorageDashboard.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

namespace korvel::app {

namespace {

std::optional<std::int64_t> bytesOf(const std::optional<StorageReport> &report, const std::string &label) {
  if (!report)
    return std::nullopt;
  auto found = report->bytes.find(label);
  if (found == report->bytes.end())
    return std::nullopt;
  return found->second;
}

} // namespace

StorageDashboard::StorageDashboard(std::optional<StorageReport> previous, Services services,
                                   StorageReport::Measurer measurer)
    : services_(services), measurer_(std::move(measurer)), deviceStorage_(DeviceStorage::last()) {
  // The report passed in counts as the latest; refreshIfStale judges its age.
  report_ = std::move(previous);
}

void StorageDashboard::refreshIfStale() {
  if (report_) {
    const double now = std::chrono::duration<double>(services_.clock.now().time_since_epoch()).count();
    // A report measured less than 60 seconds ago is kept; with no report at all, a measurement
    // always starts.
    if (now - report_->measuredAt < 60)
      return;
  }
  measure();
}

void StorageDashboard::measure() {
  if (isMeasuring_)
    return;
  // The saved previous report is preferred as the baseline for change figures; the report on
  // screen is used only when none is saved.
  baseline_ = StorageReport::previous();
  if (!baseline_)
    baseline_ = report_;
  fresh_.clear();
  checked_.clear();
  copied_ = false;
  saveFailed_ = false;
  isMeasuring_ = true;
  changed_.notify();

  std::weak_ptr<StorageDashboard *> weak = self_;
  services_.background.run(
      Priority::utility, [measurer = measurer_, &mainThread = services_.mainThread, weak] {
        // Each result is handed over the moment it is known, so a label's row
        // changes while the slow folder sizes still run.
        auto onUpdate = [&mainThread, weak](const std::string &label, std::optional<std::int64_t> bytes) {
          // Each update hops to the main thread before touching the dashboard.
          mainThread.post([weak, label, bytes] {
            if (auto self = weak.lock())
              (*self)->received(label, bytes);
          });
        };
        StorageReport finished = measurer ? StorageReport::measureProgressively(onUpdate, measurer)
                                          : StorageReport::measureProgressively(onUpdate);
        mainThread.post([weak, finished = std::move(finished)] {
          if (auto self = weak.lock())
            (*self)->finish(finished);
        });
      });
}

void StorageDashboard::received(const std::string &label, std::optional<std::int64_t> bytes) {
  // A failed reading removes any earlier fresh value, so status reports the failure instead of a
  // number.
  if (bytes)
    fresh_[label] = *bytes;
  else
    fresh_.erase(label);
  checked_.insert(label);
  changed_.notify();
}

void StorageDashboard::finish(const StorageReport &finished) {
  try {
    finished.save(); // writes only a complete report
  } catch (...) {
    saveFailed_ = true;
  }
  // The report is adopted even if saving it failed; only saveFailed_ records the failure.
  report_ = finished;
  isMeasuring_ = false;
  changed_.notify();
}

void StorageDashboard::remeasure() {
  measure();
  // Also asks the owner to refresh device storage, when a callback is set.
  if (onDeviceRefresh_)
    onDeviceRefresh_();
}

void StorageDashboard::copyReport() {
  if (!report_)
    return;
  services_.desktop.copyToClipboard(report_->investigationRequest(baseline_));
  copied_ = true;
  changed_.notify();
}

void StorageDashboard::updateDevices(const std::optional<DeviceStorage> &deviceStorage, bool measuring) {
  if (deviceStorage)
    deviceStorage_ = deviceStorage;
  isMeasuringDevices_ = measuring;
  changed_.notify();
}

void StorageDashboard::setOnDeviceRefresh(std::function<void()> onDeviceRefresh) {
  onDeviceRefresh_ = std::move(onDeviceRefresh);
}

std::optional<std::int64_t> StorageDashboard::value(const std::string &label) const {
  // While measuring, a label not yet received shows its baseline value. Afterwards, the finished
  // report wins, with the baseline as fallback.
  if (isMeasuring_) {
    if (auto found = fresh_.find(label); found != fresh_.end())
      return found->second;
    return bytesOf(baseline_, label);
  }
  if (auto bytes = bytesOf(report_, label))
    return bytes;
  return bytesOf(baseline_, label);
}

std::optional<std::string> StorageDashboard::status(const std::string &label) const {
  const bool isChecked = checked_.contains(label);
  // Example: while measuring, an unchecked label shows a pending text, which differs depending on
  // whether a baseline value exists. Once checked with a value, there is no status. When checked
  // and failed, a failure text shows, which again depends on whether a fallback value exists.
  if (isMeasuring_ && !isChecked)
    return value(label) ? "前回値" : "測定中";
  if (!isChecked || fresh_.contains(label))
    return std::nullopt;
  return value(label) ? "取得失敗・前回値" : "取得できません";
}

std::optional<std::string> StorageDashboard::change(const std::string &label) const {
  // A label with any status shows no change, so failed or pending rows never show a difference.
  if (status(label))
    return std::nullopt;
  auto current = value(label);
  auto before = bytesOf(baseline_, label);
  if (!current || !before)
    return std::nullopt;
  // In floating point: the difference of two stored counts need not fit 64 bits.
  return changeText((static_cast<double>(*current) - static_cast<double>(*before)) / 1e9);
}

std::string StorageDashboard::changeText(double gigabytes) {
  // Example: 0.04 gives the zero text, 1.23 gives "+1.2 GB" and -0.3 gives "-0.3 GB", because
  // to_chars writes the minus sign itself.
  if (std::fabs(gigabytes) < 0.05)
    return "±0.0 GB";
  // to_chars rounds like printf but never uses the locale's decimal comma.
  std::array<char, 64> buffer{};
  auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), gigabytes, std::chars_format::fixed, 1).ptr;
  std::string text = gigabytes < 0 ? "" : "+";
  text.append(buffer.data(), end);
  return text + " GB";
}

} // namespace korvel::app
