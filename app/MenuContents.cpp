// What the status menu shows, block by block, from the controller's state:
// the active devices, the free devices by pool, the other devices, the
// strays, the storage and history items and the footer.
#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "app/MenuController.hpp"
#include "core/LoginItem.hpp"

namespace korvel::app {

namespace {

// One pool's label and icon in the free-device block.
struct PoolEntry {
  Devices::Pool pool;
  std::string_view label;
  std::string_view icon;
};

// The order here is the order of the pool groups in the menu.
constexpr std::array<PoolEntry, 4> poolTable = {{
    {Devices::Pool::ios, "iPhone", "iphone"},
    {Devices::Pool::duo, "Duo", "rectangle.split.2x1"},
    {Devices::Pool::ipad, "iPad", "ipad"},
    {Devices::Pool::android, "Android", "cpu"},
}};

// Rows point into the snapshot, so they must be used before the snapshot changes.
struct PoolGroup {
  std::string title;
  std::string_view icon;
  std::vector<const DeviceRow *> rows;
};

MenuItem plainItem(std::string title, std::string image = {}) {
  MenuItem item;
  item.title = std::move(title);
  item.image = std::move(image);
  return item;
}

// Bootable only if the device exists and is stopped. An iOS device also needs a udid, while
// Android does not.
bool canBoot(const DeviceRow &row) {
  return row.exists && !row.booted && (row.kind == DeviceKind::android || row.udid.has_value());
}

// One line per item: the indent, then the title; a submenu follows its item.
void describe(const Menu &menu, int depth, std::vector<std::string> &lines) {
  for (const auto &item : menu.items) {
    std::string &out = lines.emplace_back();
    for (int i = 0; i < depth; ++i)
      out += "  ";
    out += item.title;
    if (item.submenu)
      describe(*item.submenu, depth + 1, lines);
  }
}

} // namespace

// Builds a new menu and hands it to the status item. A menu that has not loaded gets only a
// placeholder and the footer.
void MenuController::rebuildMenu() {
  // Clears the activity texts that deviceSubmenu caches.
  activityTexts_.clear(); // the time zone may have changed since the last build
  auto menu = std::make_shared<Menu>();
  bool showSettings = true;
  try {
    // With no pool configuration, the settings item goes at the top and the footer leaves it out.
    // A read error keeps it in the footer.
    if (!DevicePools::configuration(shared_.directory)) {
      addPoolSettings(*menu, "共用端末を選ぶ…");
      menu->items.push_back(MenuItem::separatorItem());
      showSettings = false;
    }
  } catch (const std::exception &) {
    // An unreadable configuration: the footer's settings item lets the user fix it.
  }

  if (!loaded_) {
    menu->items.push_back(MenuItem::disabledItem("読み込み中…"));
    addFooter(*menu, showSettings);
    menu_ = menu;
    platform_.statusItem.setMenu(menu_);
    return;
  }

  const Snapshot &snap = snapshot_;
  // Slots are never booted from the menu and are always shown full-size.
  auto slotItem = [this](const SlotRow &row) {
    return item(sizeText(row.deviceName, diskKey(row)), Target::from(row), row.exists, row.booted,
                row.canStop(), row.owner, row.lastActivity, row.leaseUnknown, false, false, false);
  };
  // Compact rows are used inside the pool and group submenus.
  auto deviceItem = [this](const DeviceRow &row, bool compact) {
    return item(sizeText(row.name, diskKey(row)), Target::from(row), row.exists, row.booted, row.canStop(),
                row.owner, row.lastActivity, row.leaseUnknown, canBoot(row), compact, row.inventoryUnknown);
  };

  // Active section.
  int leased = 0;
  bool anyActive = false;
  // Counts leased rows. A row is active if it is booted or leased.
  for (const auto &row : snap.rows) {
    leased += row.owner ? 1 : 0;
    anyActive = anyActive || row.booted || row.owner;
  }
  for (const auto &row : snap.others) {
    leased += row.owner ? 1 : 0;
    anyActive = anyActive || row.booted || row.owner;
  }
  // The active rows and errors, plus the headers, groups and footer.
  menu->items.reserve(
      menu->items.size() + snap.errors.size() + 24 +
      std::size_t(std::count_if(snap.rows.begin(), snap.rows.end(),
                                [](const SlotRow &row) { return row.booted || row.owner; })) +
      std::size_t(std::count_if(snap.others.begin(), snap.others.end(),
                                [](const DeviceRow &row) { return row.booted || row.owner; })));
  // Errors alone still show the counting header, prefixed to mark the counts as partial.
  if (!anyActive && snap.errors.empty()) {
    menu->items.push_back(MenuItem::headerItem("起動・予約中の端末なし"));
  } else {
    std::string header =
        "起動 " + std::to_string(snap.bootedCount()) + " 台 · 予約 " + std::to_string(leased) + " 台";
    if (!snap.errors.empty())
      header = "確認できた端末 · " + header;
    menu->items.push_back(MenuItem::headerItem(std::move(header)));
    // Booted rows come first, then leased but stopped ones. In each part, sibling slots come
    // before the other devices.
    for (const auto &row : snap.rows)
      if (row.booted)
        menu->items.push_back(slotItem(row));
    for (const auto &row : snap.others)
      if (row.booted)
        menu->items.push_back(deviceItem(row, false));
    for (const auto &row : snap.rows)
      if (!row.booted && row.owner)
        menu->items.push_back(slotItem(row));
    for (const auto &row : snap.others)
      if (!row.booted && row.owner)
        menu->items.push_back(deviceItem(row, false));
    for (const auto &error : snap.errors)
      menu->items.push_back(MenuItem::disabledItem("⚠︎ " + error));
  }

  // Free devices by pool, in the configured order of each pool.
  std::vector<const DeviceRow *> candidates;
  // Only stopped, unleased devices can appear under pools or groups.
  for (const auto &row : snap.others)
    if (!row.booted && !row.owner)
      candidates.push_back(&row);
  std::vector<PoolGroup> groups;
  bool anyUnknown = false;
  for (const auto &entry : poolTable) {
    const DeviceKind kind = entry.pool == Devices::Pool::android ? DeviceKind::android : DeviceKind::ios;
    PoolGroup group{{}, entry.icon, {}};
    bool unknown = false;
    // Follows the configured name order. Each name takes the first candidate of the pool's kind
    // whose name matches, then stops looking.
    for (const auto &name : snap.pools[entry.pool]) {
      for (const DeviceRow *row : candidates) {
        if (row->kind == kind && sameDeviceName(row->name, name)) {
          group.rows.push_back(row);
          unknown = unknown || row->leaseUnknown;
          break;
        }
      }
    }
    // Pools with no free device matching a configured name are left out.
    if (group.rows.empty())
      continue;
    // A pool with any unknown lease shows a status word instead of a count.
    group.title = std::string(entry.label) + "  " +
                  (unknown ? std::string("予約状況不明") : std::to_string(group.rows.size()) + " 台");
    anyUnknown = anyUnknown || unknown;
    groups.push_back(std::move(group));
  }
  if (!groups.empty()) {
    menu->items.push_back(MenuItem::separatorItem());
    // With any unknown lease the block uses the stopped-devices header, since those devices may
    // not be free.
    menu->items.push_back(MenuItem::headerItem(anyUnknown ? "停止中の端末" : "空き端末"));
    for (auto &group : groups) {
      MenuItem groupItem = plainItem(std::move(group.title), std::string(group.icon));
      groupItem.submenu = std::make_shared<Menu>();
      groupItem.submenu->items.reserve(group.rows.size());
      for (const DeviceRow *row : group.rows)
        groupItem.submenu->items.push_back(deviceItem(*row, true));
      menu->items.push_back(std::move(groupItem));
    }
  }

  // Everything else that is free: the sibling's slots by platform, then the
  // device groups other than the common one (its devices are in the pools).
  auto other = std::make_shared<Menu>();
  // One submenu per platform holding its free slots, skipped when empty.
  for (korvel::Platform platform : Platforms::allCases) {
    auto slots = std::make_shared<Menu>();
    for (const auto &row : snap.rows)
      if (row.platform == platform && !row.booted && !row.owner)
        slots->items.push_back(slotItem(row));
    if (slots->items.empty())
      continue;
    MenuItem platformItem = plainItem("Ombra  " + std::string(korvel::title(platform)));
    platformItem.submenu = std::move(slots);
    other->items.push_back(std::move(platformItem));
  }
  // Groups with no free device are skipped.
  for (const auto &groupName : snap.otherGroups()) {
    if (groupName == Devices::commonGroup)
      continue;
    auto devices = std::make_shared<Menu>();
    for (const DeviceRow *row : candidates)
      if (row->group == groupName)
        devices->items.push_back(deviceItem(*row, true));
    if (devices->items.empty())
      continue;
    MenuItem groupItem = plainItem(groupName);
    groupItem.submenu = std::move(devices);
    other->items.push_back(std::move(groupItem));
  }
  if (!other->items.empty()) {
    // The pool block already opened with a separator.
    if (groups.empty())
      menu->items.push_back(MenuItem::separatorItem());
    MenuItem otherItem = plainItem("その他の端末", "rectangle.stack");
    otherItem.submenu = std::move(other);
    menu->items.push_back(std::move(otherItem));
  }

  menu->items.push_back(MenuItem::separatorItem());

  // The item appears only when there is at least one stray and shows how many.
  auto strays = strayTargets(snap);
  if (!strays.empty()) {
    MenuItem strayItem =
        MenuItem::actionItem("予約なしの端末を停止…（" + std::to_string(strays.size()) + " 台）",
                             guarded([strays](MenuController &c) { c.stopStrays(strays); }));
    strayItem.image = "stop.circle";
    menu->items.push_back(std::move(strayItem));
  }

  std::string storageTitle = "容量の内訳…";
  // The total appears only after a measurement.
  if (diskMeasuredAt_)
    storageTitle += "  " + DiskUsage::format(diskTotal());
  MenuItem storageItem = MenuItem::actionItem(std::move(storageTitle),
                                              guarded([](MenuController &c) { c.openStorageWindow(); }));
  storageItem.image = "internaldrive";
  menu->items.push_back(std::move(storageItem));

  MenuItem historyItem =
      MenuItem::actionItem("最近の予約履歴…", guarded([](MenuController &c) { c.openHistoryWindow(); }));
  historyItem.image = "clock.arrow.circlepath";
  menu->items.push_back(std::move(historyItem));

  addFooter(*menu, showSettings);
  menu_ = menu;
  platform_.statusItem.setMenu(menu_);
}

// The item opens the pool settings. Callers choose the title for the top or footer position.
void MenuController::addPoolSettings(Menu &menu, const std::string &title) {
  MenuItem settings = MenuItem::actionItem(title, guarded([](MenuController &c) { c.openPoolSettings(); }));
  settings.image = "gearshape";
  menu.items.push_back(std::move(settings));
}

// The settings item appears only when the top of the menu has none.
void MenuController::addFooter(Menu &menu, bool showSettings) {
  menu.items.push_back(MenuItem::separatorItem());
  if (showSettings)
    addPoolSettings(menu, "共用端末の設定…");
  if (cliInstallError_)
    menu.items.push_back(MenuItem::disabledItem(*cliInstallError_));
  // The check mark is what the file says now; the handler looks again.
  MenuItem login = MenuItem::actionItem("ログイン時に開く", guarded([](MenuController &c) {
                                          // Reads the state again at click time instead of
                                          // trusting the check mark, then rebuilds so the mark
                                          // matches.
                                          LoginItem::setEnabled(!LoginItem::isEnabled());
                                          c.rebuild();
                                        }));
  login.checked = LoginItem::isEnabled();
  menu.items.push_back(std::move(login));
  menu.items.push_back(
      MenuItem::actionItem("終了", guarded([](MenuController &c) { c.platform_.desktop.quit(); })));
}

// Stores the snapshot and marks it loaded before rebuilding, which also replaces the status item's
// menu. The menu is then flattened to text, one item per line.
std::string MenuController::menuDescription(const Snapshot &snapshot) {
  snapshot_ = snapshot;
  loaded_ = true;
  rebuildMenu();
  std::vector<std::string> lines;
  describe(*menu_, 0, lines);
  std::string out;
  for (const auto &line : lines) {
    // Puts a newline between lines, none after the last.
    if (&line != &lines.front())
      out += '\n';
    out += line;
  }
  return out;
}

} // namespace korvel::app
