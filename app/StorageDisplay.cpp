/*
 * Turns the storage model into what the window shows: row order, bar shares, device lines,
 * captions and footer texts. Nothing is cached; each function reads the model again on every call.
 * While a check runs, the model's measuring flags decide which figures and texts apply.
 */
#include "app/StorageDisplay.hpp"

#include <algorithm>
#include <cmath>

#include "app/ShortTime.hpp"
#include "core/DiskUsage.hpp"

namespace korvel::app::StorageDisplay {

namespace {

// Device changes smaller than this are noise from the file system.
constexpr double deviceChangeThreshold = 50'000'000;

// A label without a figure gets -1, so it sorts after every measured row, even one of 0 bytes.
// During a check the baseline's figure is used, so rows keep their place as results arrive.
// Without a baseline every row ties at -1 and label order decides.
std::int64_t sortSize(const StorageDashboard &model, const std::string &label) {
  if (model.isMeasuring()) {
    const auto &baseline = model.baseline();
    if (!baseline)
      return -1;
    auto found = baseline->bytes.find(label);
    return found == baseline->bytes.end() ? -1 : found->second;
  }
  return model.value(label).value_or(-1);
}

} // namespace

std::vector<std::string> orderedKeys(const StorageDashboard &model) {
  struct Keyed {
    std::int64_t size;
    std::string label;
  };
  std::vector<Keyed> keyed;
  for (auto label : StorageReport::breakdownKeys)
    keyed.push_back({sortSize(model, std::string(label)), std::string(label)});
  // UTF-8 byte order is code point order.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
    // Sizes descend and ties ascend by label: labels b, a and c with sizes 5, 5 and 9 come out as
    // c, a, b.
    return a.size != b.size ? a.size > b.size : a.label < b.label;
  });
  std::vector<std::string> labels;
  for (auto &k : keyed)
    labels.push_back(std::move(k.label));
  return labels;
}

std::int64_t largest(const StorageDashboard &model) {
  std::int64_t result = 0;
  for (auto label : StorageReport::breakdownKeys)
    if (auto bytes = model.value(std::string(label)))
      result = std::max(result, *bytes);
  return result;
}

double barFraction(const StorageDashboard &model, const std::string &label) {
  const std::int64_t scale = largest(model);
  // A scale below one byte gives nothing to divide by, so every bar stays empty. 2 GB against a
  // largest of 8 GB fills 0.25 of the bar.
  if (scale < 1)
    return 0;
  const auto bytes = model.value(label).value_or(0);
  return std::clamp(static_cast<double>(bytes) / static_cast<double>(scale), 0.0, 1.0);
}

std::string valueText(const StorageDashboard &model, const std::string &label) {
  auto bytes = model.value(label);
  return bytes ? DiskUsage::format(*bytes) : "—";
}

std::optional<Note> note(const StorageDashboard &model, const std::string &label) {
  // A status takes precedence over a change, so a row never shows both.
  if (auto status = model.status(label))
    return Note{*status, false};
  if (auto change = model.change(label))
    return Note{*change, true};
  return std::nullopt;
}

std::vector<DeviceLine> deviceLines(const StorageDashboard &model, DeviceKind kind) {
  std::vector<DeviceLine> lines;
  if (!model.deviceStorage())
    return lines;
  for (const auto &entry : model.deviceStorage()->entries) {
    if (entry.kind() != kind)
      continue;
    DeviceLine line{entry.id, entry.name, std::nullopt, "取得できません"};
    // In floating point: a stored change may be the most negative 64-bit
    // count, whose magnitude no 64-bit integer holds.
    const double change = entry.change ? static_cast<double>(*entry.change) : 0;
    // The threshold is compared with the magnitude, and an absent change counts as 0. A change of
    // -60,000,000 bytes gives changeText(-0.06); a change of 49,999,999 bytes shows none.
    if (std::fabs(change) >= deviceChangeThreshold)
      line.change = StorageDashboard::changeText(change / 1e9);
    if (entry.bytes)
      line.size = DiskUsage::format(*entry.bytes);
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string noDevicesText(const StorageDashboard &model) {
  return model.isMeasuringDevices() ? "端末ごとの容量を測定中…" : "表示できる端末がありません";
}

std::optional<std::string> deviceCaption(const StorageDashboard &model) {
  const auto &record = model.deviceStorage();
  if (!record)
    return std::nullopt;
  const std::string time = shortTime(record->measuredAt);
  if (model.isMeasuringDevices())
    return "前回値 " + time + " · 更新中";
  return "端末別の測定 " + time + " · 直近の増減を表示";
}

std::string progressText(const StorageDashboard &model) {
  return "測定中  " + std::to_string(model.checked().size()) + " / " +
         std::to_string(StorageReport::measurementCount) + " 項目";
}

std::optional<std::string> progressBaseline(const StorageDashboard &model) {
  if (!model.baseline())
    return std::nullopt;
  return "前回 " + shortTime(model.baseline()->measuredAt);
}

std::optional<std::string> finishedText(const StorageDashboard &model) {
  // Nothing while a check runs or before any report exists. A failed save replaces the time.
  if (model.isMeasuring() || !model.report())
    return std::nullopt;
  if (model.saveFailed())
    return "結果を保存できませんでした";
  return "測定 " + shortTime(model.report()->measuredAt);
}

} // namespace korvel::app::StorageDisplay
