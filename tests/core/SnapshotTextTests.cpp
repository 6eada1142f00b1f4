/*
 * Checks how Snapshot::text and the rows' menuTitle turn hand-built slot and device rows into menu
 * lines, with no stores or device lists involved. Rows are made directly by two helpers, and every
 * activity time is an offset from the fixed now, so relative-time wording is predictable. The
 * tests cover status marks, missing and unverified devices, unreadable leases, owner display from
 * worktree paths, relative activity, and the order of slot sections, group sections and warning
 * lines.
 */
#include <gtest/gtest.h>

#include "core/PrivateState.hpp"
#include "core/Snapshot.hpp"

using namespace korvel;

namespace {

// Fixed clock; activity values below are written as now minus seconds so that elapsed time is
// exact.
constexpr double now = 1700000000;
// Only the last path component is shown as the owner's name, and worktrees under these two tool
// folders get a tool prefix.
const std::string claudePath = "/Users/dev/app/.claude/worktrees/feature-x";
const std::string codexPath = "/Users/dev/app/.codex/worktrees/fix-y";

SlotRow slotRow(Platform platform, int slot, bool exists, bool booted, std::optional<std::string> owner = {},
                std::optional<double> activity = {}) {
  SlotRow row;
  row.platform = platform;
  row.slot = slot;
  row.deviceName = deviceName(platform, slot);
  row.exists = exists;
  row.booted = booted;
  if (owner)
    row.owner = Owner(*owner);
  row.lastActivity = activity;
  return row;
}

DeviceRow deviceRow(DeviceKind kind, std::string name, bool exists, bool booted, std::string group,
                    std::optional<std::string> owner = {}, std::optional<double> activity = {}) {
  DeviceRow row;
  row.kind = kind;
  row.name = std::move(name);
  row.exists = exists;
  row.booted = booted;
  row.group = std::move(group);
  if (owner)
    row.owner = Owner(*owner);
  row.lastActivity = activity;
  return row;
}

} // namespace

TEST(SnapshotText, WorkedExample) {
  Snapshot snapshot;
  snapshot.rows = {slotRow(Platform::ios, 1, true, true, claudePath, now - 5)};
  snapshot.others = {
      deviceRow(DeviceKind::android, "Dev_Pixel", false, false, "その他", codexPath),
      deviceRow(DeviceKind::ios, "Dev iPhone 1", true, false, "全プロジェクト共通"),
  };
  // The error text is assembled from the platform title and the lock-timeout message, so the
  // expectation checks how both are embedded.
  snapshot.errors = {"Ombra の" + std::string(title(Platform::ipad)) + "の予約を読めませんでした（" +
                     LeaseError::lockTimeout().what() + "）"};
  // A slot active 5 seconds ago reads as working now. The missing emulator shows ×, an Android tag
  // and a no-device note. The warning line is last, with no trailing newline.
  EXPECT_EQ(snapshot.text(now), "Ombra \u2010 iPhone（Ombra UI）\n"
                                "  1  ● 起動中   Claude「feature-x」（いま作業中）\n"
                                "全プロジェクト共通\n"
                                "  ○ Dev iPhone 1   空き\n"
                                "その他\n"
                                "  × Dev_Pixel（Android）（端末なし）   Codex「fix-y」\n"
                                "\u26a0\ufe0e Ombra のiPad（Ombra iPad）の予約を読めませんでした"
                                "（予約のロックが取れません（ほかの処理が使用中））");
}

TEST(SnapshotText, RowTitles) {
  // Generic so it can mark both SlotRow and DeviceRow.
  auto unknownLease = [](auto row) {
    row.leaseUnknown = true;
    return row;
  };
  auto unknownInventory = [](DeviceRow row) {
    row.inventoryUnknown = true;
    return row;
  };
  // Relative times: 3600 seconds gives "1 時間前", 120 seconds gives "2 分前", and 59.9 seconds still
  // counts as working now. A leaseUnknown row shows the unreadable-lease text in place of any
  // owner. An owner outside the tool folders shows only 「name」, and a row without activity gets no
  // time suffix. The unverified-inventory note replaces the no-device note.
  const std::pair<std::string, std::string> cases[] = {
      {slotRow(Platform::duo, 3, true, false).menuTitle(now), "3  ○ 停止中   空き"},
      {slotRow(Platform::android, 9, false, false, codexPath, now - 3600).menuTitle(now),
       "9  ○ 未作成   Codex「fix-y」（1 時間前に作業）"},
      {unknownLease(slotRow(Platform::ios, 2, true, true, claudePath, now)).menuTitle(now),
       "2  ● 起動中   予約を読めません"},
      {deviceRow(DeviceKind::ios, "Dev iPad", true, true, "g", "/Users/dev/my-app", now - 59.9)
           .menuTitle(now),
       "● Dev iPad   「my-app」（いま作業中）"},
      {deviceRow(DeviceKind::ios, "Dev iPad", true, false, "g", "/Users/dev/my-app").menuTitle(now),
       "○ Dev iPad   「my-app」"},
      {unknownLease(deviceRow(DeviceKind::ios, "Dev iPad", true, false, "g", "/x")).menuTitle(now),
       "○ Dev iPad   予約を読めません"},
      {unknownInventory(deviceRow(DeviceKind::ios, "Here", true, true, "g")).menuTitle(now),
       "● Here（端末の状態は未確認）   空き"},
      {unknownInventory(deviceRow(DeviceKind::android, "Gone", false, false, "g", codexPath, now - 120))
           .menuTitle(now),
       "× Gone（Android）（端末の状態は未確認）   Codex「fix-y」（2 分前に作業）"},
      {deviceRow(DeviceKind::ios, "Gone", false, false, "g").menuTitle(now), "× Gone（端末なし）   空き"},
  };
  for (const auto &[actual, expected] : cases)
    EXPECT_EQ(actual, expected);
}

// An empty snapshot renders as an empty string. Errors alone become warning lines joined by
// newlines.
TEST(SnapshotText, SectionsAndTheirOrder) {
  Snapshot empty;
  EXPECT_EQ(empty.text(now), "");

  Snapshot onlyErrors;
  onlyErrors.errors = {"a", "b"};
  EXPECT_EQ(onlyErrors.text(now), "\u26a0\ufe0e a\n\u26a0\ufe0e b");

  Snapshot snapshot;
  snapshot.rows = {slotRow(Platform::android, 1, true, false), slotRow(Platform::duo, 2, true, false),
                   slotRow(Platform::ios, 4, false, false, "/w/x"), slotRow(Platform::duo, 1, true, true)};
  snapshot.others = {deviceRow(DeviceKind::ios, "m", true, false, "その他"),
                     deviceRow(DeviceKind::ios, "z", true, false, "Zeta"),
                     deviceRow(DeviceKind::ios, "a", true, false, "Alpha"),
                     deviceRow(DeviceKind::ios, "c", true, false, "全プロジェクト共通"),
                     deviceRow(DeviceKind::ios, "a2", true, false, "Alpha")};
  // Slot sections run iPhone, Duo, then Android whatever the input order, and rows inside a
  // section keep input order (Duo 2 before 1). Groups put the shared group first, the named groups
  // sorted (Alpha before Zeta), and その他 last. Rows inside a group keep input order.
  EXPECT_EQ(snapshot.text(now), "Ombra \u2010 iPhone（Ombra UI）\n"
                                "  4  ○ 未作成   「x」\n"
                                "Ombra \u2010 iPhone Duo（Ombra Duo）\n"
                                "  2  ○ 停止中   空き\n"
                                "  1  ● 起動中   空き\n"
                                "Ombra \u2010 Android（Pixel_9）\n"
                                "  1  ○ 停止中   空き\n"
                                "全プロジェクト共通\n"
                                "  ○ c   空き\n"
                                "Alpha\n"
                                "  ○ a   空き\n"
                                "  ○ a2   空き\n"
                                "Zeta\n"
                                "  ○ z   空き\n"
                                "その他\n"
                                "  ○ m   空き");
}
