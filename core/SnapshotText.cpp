// The device list as text: what `device-lease list` and `--print` show to
// people and coding agents. Every mark, space and bracket is output.
#include "core/Snapshot.hpp"

namespace korvel {

// Unreadable leases take precedence over any owner, so a row with leaseUnknown never shows an
// owner even when one is set; the activity bracket is added only when Activity::describe returns a
// non-empty text.
std::string ownerText(const std::optional<Owner> &owner, std::optional<double> lastActivity, bool unknown,
                      double now) {
  if (unknown)
    return "予約を読めません";
  if (!owner)
    return "空き";
  std::string text = owner->label();
  if (auto activity = Activity::describe(lastActivity, now); !activity.empty())
    text += "（" + activity + "）";
  return text;
}

std::string SlotRow::menuTitle(double now) const {
  // A slot that does not exist shows "未作成" whatever booted says; only existing slots tell running
  // from stopped.
  const char *state = !exists ? "○ 未作成" : booted ? "● 起動中" : "○ 停止中";
  return std::to_string(slot) + "  " + state + "   " + ownerText(owner, lastActivity, leaseUnknown, now);
}

std::string SlotRow::menuTitle() const { return menuTitle(unixNow()); }

std::string DeviceRow::menuTitle(double now) const {
  // "×" marks a leftover lease whose device is gone; when the kind's device list was unavailable,
  // "未確認" replaces "端末なし", so a row never carries both.
  std::string title = !exists ? "×" : booted ? "●" : "○";
  title += " " + name;
  if (kind == DeviceKind::android)
    title += "（Android）";
  if (inventoryUnknown)
    title += "（端末の状態は未確認）";
  else if (!exists)
    title += "（端末なし）";
  return title + "   " + ownerText(owner, lastActivity, leaseUnknown, now);
}

std::string DeviceRow::menuTitle() const { return menuTitle(unixNow()); }

std::string Snapshot::text(double now) const {
  std::vector<std::string> lines;
  // Slot rows go under one heading per platform, in Platforms::allCases order; a heading is
  // written only once its platform has a row, and rows keep their order in rows.
  for (auto platform : Platforms::allCases) {
    bool heading = false;
    for (const auto &row : rows) {
      if (row.platform != platform)
        continue;
      if (!heading) {
        lines.push_back("Ombra ‐ " + std::string(title(platform)));
        heading = true;
      }
      lines.push_back("  " + row.menuTitle(now));
    }
  }
  // Each group heading from otherGroups is followed by the others whose group equals it, in their
  // order in others.
  for (const auto &group : otherGroups()) {
    lines.push_back(group);
    for (const auto &row : others)
      if (row.group == group)
        lines.push_back("  " + row.menuTitle(now));
  }
  for (const auto &error : errors)
    lines.push_back("⚠︎ " + error);

  // Lines are joined with single line feeds and no final one; an empty snapshot gives an empty
  // string.
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0)
      text += '\n';
    text += lines[i];
  }
  return text;
}

std::string Snapshot::text() const { return text(unixNow()); }

} // namespace korvel
