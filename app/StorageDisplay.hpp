#pragma once
// What the storage window shows, derived from its model: the order of the
// breakdown rows, the bar scale, the device lists with their captions and
// the footer texts. The view draws these and decides nothing itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/StorageDashboard.hpp"
#include "core/DeviceKinds.hpp"

namespace korvel::app::StorageDisplay {

// The breakdown labels, largest first (equal sizes by code point order of
// the label). During a check the baseline's figures decide, so rows stay in
// place while results arrive.
std::vector<std::string> orderedKeys(const StorageDashboard &model);

// The largest breakdown value; 0 when none has one. The scale of all bars.
std::int64_t largest(const StorageDashboard &model);

// The filled share of a label's bar, 0 to 1.
double barFraction(const StorageDashboard &model, const std::string &label);

// The value as the rows show it: formatted bytes, or "—".
std::string valueText(const StorageDashboard &model, const std::string &label);

// The status, else the change, else nothing; and whether it is a change.
struct Note {
  std::string text;
  bool isChange = false;
};
std::optional<Note> note(const StorageDashboard &model, const std::string &label);

// One device of a device group.
struct DeviceLine {
  std::string id;
  std::string name;
  std::optional<std::string> change; // only for changes of 50 MB or more
  std::string size;                  // formatted bytes or "取得できません"
};

// The entries of the device record of one kind, in the record's order.
std::vector<DeviceLine> deviceLines(const StorageDashboard &model, DeviceKind kind);
// Shown in place of the list when it is empty.
std::string noDevicesText(const StorageDashboard &model);
// The line above a non-empty list; absent without a device record.
std::optional<std::string> deviceCaption(const StorageDashboard &model);

// Footer: while a check runs, "測定中  N / 7 項目" and, with a baseline,
// "前回 " and its time; otherwise the one status text, if any.
std::string progressText(const StorageDashboard &model);
std::optional<std::string> progressBaseline(const StorageDashboard &model);
std::optional<std::string> finishedText(const StorageDashboard &model);

} // namespace korvel::app::StorageDisplay
