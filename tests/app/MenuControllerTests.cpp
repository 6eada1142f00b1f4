// The menu controller on a fake desktop: start-up, the refresh loop and its
// coalescing, deferral while the menu is open, the disk measurement rule,
// and handlers that outlive or replace their menu.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <unicode/timezone.h>

#include "app/MenuController.hpp"
#include "core/LoginItem.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

// Device work that answers from what the test set and counts its calls.
struct FakeDevices {
  // Every service closure locks this before reading or counting, so calls made from a background
  // job and writes made by the test do not overlap.
  std::mutex mutex;
  // Returned by every snapshot call; a test sets it before running the job that reads it.
  Snapshot next;
  std::map<std::string, WorktreeDetails> details;
  DiskSizes sizes;
  int snapshots = 0;
  int measurements = 0;

  // The closures capture this, so the FakeDevices must outlive any controller that holds them. In
  // the fixture, devices is declared before controller, so it is destroyed after it.
  DeviceServices services() {
    DeviceServices s;
    s.snapshot = [this](const std::optional<LeaseStore> &, const SharedLeaseStore &) {
      std::lock_guard lock(mutex);
      ++snapshots;
      return next;
    };
    // A path with no entry answers nullopt, so only worktrees the test listed get project and
    // branch details.
    s.inspectWorktree = [this](const std::string &path) -> std::optional<WorktreeDetails> {
      std::lock_guard lock(mutex);
      auto found = details.find(path);
      if (found == details.end())
        return std::nullopt;
      return found->second;
    };
    s.measureDisk = [this](const std::vector<MeasurementTarget> &) {
      std::lock_guard lock(mutex);
      ++measurements;
      return sizes;
    };
    // Boot and stop always report success, so tests of device actions check only where the work is
    // queued.
    s.boot = [](DeviceKind, const std::string &, const std::optional<std::string> &) { return true; };
    s.stop = [](DeviceKind, const std::string &, const std::optional<std::string> &,
                const std::optional<AndroidEndpoint> &) { return true; };
    return s;
  }
};

// Devices are numbered from 1, and the udid ends in that number. Device 1's udid is the one the
// tests use in disk size keys and targets.
Snapshot bootedSnapshot(int booted) {
  Snapshot snapshot;
  for (int i = 1; i <= booted; ++i) {
    DeviceRow row;
    row.name = "Dev iPhone " + std::to_string(i);
    row.udid = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
    row.exists = true;
    row.booted = true;
    row.group = std::string(Devices::commonGroup);
    snapshot.others.push_back(row);
  }
  return snapshot;
}

// Searches depth first through submenus and returns the first match. Separators have empty titles,
// so searching "" would find the first separator.
const MenuItem *find(const Menu &menu, const std::string &title) {
  for (const auto &item : menu.items) {
    if (item.title == title)
      return &item;
    if (item.submenu)
      if (auto found = find(*item.submenu, title))
        return found;
  }
  return nullptr;
}

// Lists only this level's titles; submenus are not entered, so separators appear as empty strings.
std::vector<std::string> titles(const Menu &menu) {
  std::vector<std::string> out;
  for (const auto &item : menu.items)
    out.push_back(item.title);
  return out;
}

class MenuControllerTest : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  FakeDevices devices;
  // Held by unique_ptr so a test can destroy the controller mid-test and check what late callbacks
  // and kept handlers do.
  std::unique_ptr<MenuController> controller =
      std::make_unique<MenuController>(desktop.platform, devices.services());

  // Runs the queued background jobs one at a time with the main queue after each.
  void runOneJob() {
    // ASSERT in a void helper returns only from the helper, so a missing job fails the test
    // without stopping the caller.
    ASSERT_TRUE(desktop.background.runNext());
    desktop.mainThread.runPending();
  }
};

// Before any snapshot, the icon shows zero and the loading row is disabled. Start also makes one
// watch on the state directory and one 20-second timer, and queues one user-initiated refresh.
TEST_F(MenuControllerTest, StartUpShowsLoadingThenTheFirstSnapshot) {
  controller->start();
  EXPECT_EQ(desktop.statusItem.icons, (std::vector<int>{0, 0}));
  EXPECT_EQ(desktop.statusItem.toolTip, "起動中の端末はありません");
  ASSERT_TRUE(desktop.statusItem.menu);
  EXPECT_EQ(titles(*desktop.statusItem.menu),
            (std::vector<std::string>{"共用端末を選ぶ…", "", "読み込み中…", "", "ログイン時に開く", "終了"}));
  EXPECT_FALSE(find(*desktop.statusItem.menu, "読み込み中…")->enabled);
  ASSERT_EQ(desktop.scheduler.watches.size(), 1u);
  EXPECT_EQ(desktop.scheduler.watches[0]->path, state.stateDir());
  ASSERT_EQ(desktop.scheduler.timers.size(), 1u);
  EXPECT_EQ(desktop.scheduler.timers[0]->interval, 20s);
  EXPECT_EQ(desktop.background.pendingPriorities(), (std::vector<Priority>{Priority::userInitiated}));

  // Setting next before the job runs decides what the first refresh returns.
  devices.next = bootedSnapshot(3);
  runOneJob();
  EXPECT_TRUE(controller->loaded());
  EXPECT_EQ(desktop.statusItem.icons.back(), 3);
  EXPECT_EQ(desktop.statusItem.toolTip, "起動中の端末 3 台");
  EXPECT_EQ(desktop.statusItem.menu->items[2].title, "起動 3 台 · 予約 0 台");
  // The first result starts the first measurement.
  EXPECT_EQ(desktop.background.pendingPriorities(), (std::vector<Priority>{Priority::utility}));

  // Terminating stops the directory watch.
  controller->willTerminate();
  EXPECT_FALSE(desktop.scheduler.watches[0]->alive);
}

// Two watch events and a tick during the queued refresh add no job. When that refresh finishes,
// one follow-up refresh is queued behind the measurement. So three requests cost one extra
// snapshot, two in all, and a later tick makes three.
TEST_F(MenuControllerTest, RequestsDuringARefreshCostExactlyOneMore) {
  controller->start();
  desktop.scheduler.fireWatch();
  desktop.scheduler.fireWatch();
  desktop.scheduler.tick();
  EXPECT_EQ(desktop.background.pending(), 1u);
  runOneJob(); // the first refresh; the measurement and one more refresh follow
  EXPECT_EQ(desktop.background.pendingPriorities(),
            (std::vector<Priority>{Priority::utility, Priority::userInitiated}));
  desktop.settle();
  EXPECT_EQ(devices.snapshots, 2);
  EXPECT_FALSE(controller->refreshing());
  desktop.scheduler.tick();
  desktop.settle();
  EXPECT_EQ(devices.snapshots, 3);
}

// A boot may wait minutes for its tool: every device action goes to the
// device-action lane, so no refresh queues behind one.
TEST_F(MenuControllerTest, DeviceActionsRunOutsideTheSnapshotLane) {
  controller->start();
  desktop.settle();
  Target target;
  target.name = "Dev iPhone 1";
  target.udid = "00000000-0000-4000-8000-000000000001";
  controller->bootFromMenu(target, std::nullopt, false);
  controller->stop(target, false, std::nullopt);
  controller->stopStrays({target});
  target.shownOwner = "/w/a";
  controller->free(target, Owner("/w/a"), true);
  controller->refresh();
  // Device actions are queued in call order, all at deviceAction priority, and the refresh queued
  // after them keeps userInitiated.
  EXPECT_EQ(desktop.background.pendingPriorities(),
            (std::vector<Priority>{Priority::deviceAction, Priority::deviceAction, Priority::deviceAction,
                                   Priority::deviceAction, Priority::userInitiated}));
  desktop.settle();
}

// The menu is set again only on the first load or when the result differs. A change in worktree
// details alone, with the same snapshot, also counts as a change.
TEST_F(MenuControllerTest, RebuildsOnlyOnFirstLoadOrChange) {
  controller->start();
  const int beforeLoad = desktop.statusItem.menuSets;
  runOneJob(); // an empty snapshot, same as the initial one: still rebuilt once
  EXPECT_EQ(desktop.statusItem.menuSets, beforeLoad + 1);
  desktop.background.runAll(); // the measurement (no devices) rebuilds for its total
  desktop.mainThread.runPending();
  const int settled = desktop.statusItem.menuSets;

  // The same empty snapshot again sets no new menu.
  controller->refresh();
  desktop.settle();
  EXPECT_EQ(desktop.statusItem.menuSets, settled);

  devices.details["/w/a"] = {"proj", "main"};
  devices.next = bootedSnapshot(1);
  devices.next.others[0].owner = Owner("/w/a");
  controller->refresh();
  desktop.settle();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 1);
  devices.details["/w/a"] = {"proj", "feature"}; // only the worktree map changes
  controller->refresh();
  desktop.settle();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 2);
  EXPECT_EQ(controller->worktrees().at("/w/a").branch, "feature");
}

// While the menu is open, a result is stored but neither the menu nor the icon changes. Closing
// applies it, then queues one refresh that finds nothing new.
TEST_F(MenuControllerTest, ChangesWhileTheMenuIsOpenWaitForItToClose) {
  controller->start();
  desktop.settle();
  const int settled = desktop.statusItem.menuSets;
  desktop.statusItem.open();
  devices.next = bootedSnapshot(2);
  controller->refresh();
  desktop.settle();
  EXPECT_EQ(desktop.statusItem.menuSets, settled);
  EXPECT_EQ(controller->snapshot().bootedCount(), 2); // stored, not shown
  EXPECT_EQ(desktop.statusItem.icons.back(), 0);

  desktop.statusItem.close();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 1);
  EXPECT_EQ(desktop.statusItem.icons.back(), 2);
  EXPECT_EQ(desktop.background.pendingPriorities(), (std::vector<Priority>{Priority::userInitiated}));
  desktop.settle();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 1); // the closing refresh found nothing new

  // A finished measurement waits the same way.
  desktop.statusItem.open();
  // A forced measurement finishing while open sets no menu until the close.
  controller->measureDiskIfStale(true);
  desktop.background.runAll();
  desktop.mainThread.runPending();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 1);
  desktop.statusItem.close();
  EXPECT_EQ(desktop.statusItem.menuSets, settled + 2);
}

// Stale means at least 300 seconds since the last measurement finished. Tracing the steps: 299s
// keeps the count at 1, 300s makes 2, forced at 0s makes 3. A clock five seconds before the last
// finish is not stale, so it stays 3.
TEST_F(MenuControllerTest, MeasuresAtMostEveryFiveMinutesUnlessForced) {
  devices.sizes = {{"ios:X", 37'000'000'000}};
  controller->start();
  desktop.settle();
  EXPECT_EQ(devices.measurements, 1);
  ASSERT_TRUE(controller->diskMeasuredAt());
  // The finish time is read from the fake clock at the moment the measurement result is applied.
  EXPECT_EQ(*controller->diskMeasuredAt(), desktop.clock.time);
  EXPECT_EQ(find(*desktop.statusItem.menu, "容量の内訳…  37 GB")->image, "internaldrive");

  struct Step {
    std::chrono::seconds after;
    bool force;
    int measurements;
  };
  // Each step waits `after` since the last measurement finished.
  for (const Step &step :
       {Step{299s, false, 1}, Step{300s, false, 2}, Step{0s, true, 3}, Step{-5s, false, 3}}) {
    SCOPED_TRACE(std::to_string(step.after.count()) + (step.force ? " forced" : ""));
    desktop.clock.time = *controller->diskMeasuredAt() + step.after;
    controller->measureDiskIfStale(step.force);
    desktop.settle();
    EXPECT_EQ(devices.measurements, step.measurements);
  }

  // Never two at once, forced or not.
  controller->measureDiskIfStale(true);
  EXPECT_TRUE(controller->measuringDisk());
  controller->measureDiskIfStale(true);
  // The second forced request, made while measuringDisk is true, queues nothing.
  EXPECT_EQ(desktop.background.pending(), 1u);
  desktop.settle();
  EXPECT_EQ(devices.measurements, 4);
}

// A measurement with no sizes still records its time and an empty storage value, shown as a 0.0 GB
// total, but writes no device-storage.json. Once a size for the booted device arrives, the file is
// written and its row shows the size.
TEST_F(MenuControllerTest, MeasurementWithoutSizesSavesNothing) {
  controller->start();
  desktop.settle();
  EXPECT_TRUE(controller->diskMeasuredAt());
  EXPECT_TRUE(controller->deviceStorage());
  EXPECT_FALSE(exists(state.stateDir() + "/device-storage.json"));
  EXPECT_TRUE(find(*desktop.statusItem.menu, "容量の内訳…  0.0 GB"));

  devices.next = bootedSnapshot(1);
  // The key is "ios:" followed by device 1's udid from bootedSnapshot.
  devices.sizes = {{"ios:00000000-0000-4000-8000-000000000001", 2'000'000'000}};
  controller->refresh();
  desktop.settle();
  controller->measureDiskIfStale(true);
  desktop.settle();
  EXPECT_TRUE(exists(state.stateDir() + "/device-storage.json"));
  EXPECT_TRUE(find(*desktop.statusItem.menu, "Dev iPhone 1（2.0 GB）"));
}

// A handler that rebuilds the menu holding it keeps running on its own state;
// an old menu's handler acts on what it captured; a gone controller is never
// reached.
TEST_F(MenuControllerTest, HandlersSurviveTheirMenu) {
  controller->start();
  desktop.settle();
  const std::string agent = state.home() + "/Library/LaunchAgents/" + BundleInfo::identifier + ".plist";
  ASSERT_FALSE(find(*desktop.statusItem.menu, "ログイン時に開く")->checked);
  {
    // Only the desktop and the controller hold the menu; the handler replaces both.
    const std::function<void()> &toggle = find(*desktop.statusItem.menu, "ログイン時に開く")->handler;
    toggle();
  }
  EXPECT_TRUE(exists(agent));
  EXPECT_TRUE(find(*desktop.statusItem.menu, "ログイン時に開く")->checked);

  // Copied, so the handler outlives both the rebuild and the controller.
  std::function<void()> oldQuit = find(*desktop.statusItem.menu, "終了")->handler;
  controller->rebuild();
  oldQuit();
  EXPECT_EQ(desktop.desktop.quits, 1);

  controller.reset();
  // After the controller is gone, the kept handler does nothing, and quits stays at 1.
  oldQuit();
  EXPECT_EQ(desktop.desktop.quits, 1);
  desktop.statusItem.close(); // callbacks of a gone controller do nothing
  desktop.scheduler.tick();
  desktop.settle();
}

// A refresh result that arrives after the controller is gone is dropped.
TEST_F(MenuControllerTest, LateResultsReachNoGoneController) {
  controller->start();
  // The refresh job is already queued; it still runs, since snapshots reaches 1, but its result
  // has no controller to reach.
  controller.reset();
  desktop.settle();
  EXPECT_EQ(devices.snapshots, 1);
}

// A booted, leased, stoppable simulator: its title, icon, details and actions.
TEST_F(MenuControllerTest, DeviceRowAndItsSubmenu) {
  std::unique_ptr<icu::TimeZone> tokyo(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  // Sets the process-wide ICU default zone, so the Git time in the submenu is shown in Tokyo time.
  icu::TimeZone::setDefault(*tokyo);
  const std::string worktree = state.root() + "/r/.claude/worktrees/fix-login";
  // The worktree must exist as a directory for the Finder item to open it.
  std::filesystem::create_directories(worktree);
  devices.next = bootedSnapshot(1);
  devices.next.others[0].owner = Owner(worktree);
  devices.next.others[0].lastActivity = 1772687220; // 2026-03-05 05:07 UTC
  devices.details[worktree] = {"korvel", "fix/login"};
  devices.sizes = {{"ios:00000000-0000-4000-8000-000000000001", 12'000'000'000}};
  controller->start();
  desktop.settle();

  const Menu &menu = *desktop.statusItem.menu;
  const MenuItem *row = find(menu, "Dev iPhone 1  起動中 · Claude / fix-login");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->image, "circle.fill");
  // The row itself has no action; every action is in its submenu.
  EXPECT_FALSE(row->handler);
  ASSERT_TRUE(row->submenu);
  EXPECT_EQ(titles(*row->submenu),
            (std::vector<std::string>{"Dev iPhone 1（12 GB）", "起動中 · 予約中", "プロジェクト  korvel",
                                      "ブランチ  fix/login", "予約者  Claude「fix-login」",
                                      "Git の最終更新  3月5日 14:07", "", "停止する…", "停止して予約を外す…",
                                      "予約を外す…", "", "作業フォルダを Finder で開く"}));
  // The first six submenu items, size line through Git time, are non-clickable headers.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(row->submenu->items[i].kind, MenuItem::Kind::header);

  // The Finder item opens the folder only while it is one.
  find(*row->submenu, "作業フォルダを Finder で開く")->handler();
  // With the folder removed, the second call opens nothing, so only one folder is recorded.
  std::filesystem::remove(worktree);
  find(*row->submenu, "作業フォルダを Finder で開く")->handler();
  EXPECT_EQ(desktop.desktop.openedFolders, std::vector<std::string>{worktree});

  // The stop item carries the target and owner the menu showed.
  desktop.dialogs.answer = false;
  find(*row->submenu, "停止して予約を外す…")->handler();
  ASSERT_EQ(desktop.dialogs.confirmations.size(), 1u);
  EXPECT_EQ(desktop.dialogs.confirmations[0].message,
            "Claude「fix-login」の「Dev iPhone 1」を止めて、予約を外しますか？");

  // A copy kept past a rebuild still acts on what its menu showed; once the
  // controller is gone it does nothing.
  std::function<void()> oldStop = find(*row->submenu, "停止して予約を外す…")->handler;
  controller->rebuild(); // frees the menu that held it
  oldStop();
  ASSERT_EQ(desktop.dialogs.confirmations.size(), 2u);
  EXPECT_EQ(desktop.dialogs.confirmations[1].message, desktop.dialogs.confirmations[0].message);
  controller.reset();
  oldStop();
  // Once the controller is gone, the kept handler shows no dialog.
  EXPECT_EQ(desktop.dialogs.confirmations.size(), 2u);
}

// Which rows offer what, and how they are titled, by state.
TEST_F(MenuControllerTest, DeviceRowVariants) {
  const std::optional<Owner> owner = Owner("/r/.codex/worktrees/w");
  Target target;
  target.name = "D";
  struct Case {
    const char *what;
    bool exists, booted, canStop;
    std::optional<Owner> owner;
    bool unknown, canBoot, compact, inventoryUnknown;
    std::string title, image;
    std::vector<std::string> submenu;
  };
  const std::vector<Case> cases = {
      {"stopped free bootable",
       true,
       false,
       false,
       std::nullopt,
       false,
       true,
       false,
       false,
       "D  停止中 · 予約なし",
       "circle",
       {"H", "停止中 · 予約なし", "", "起動する"}},
      {"stopped leased bootable",
       true,
       false,
       false,
       owner,
       false,
       true,
       false,
       false,
       "D  停止中 · Codex / w",
       "circle",
       {"H", "停止中 · 予約中", "予約者  Codex「w」", "", "起動する…", "予約を外す…", "",
        "作業フォルダを Finder で開く"}},
      {"leftover lease",
       false,
       false,
       false,
       owner,
       false,
       false,
       false,
       false,
       "D  端末なし · Codex / w",
       "exclamationmark.circle",
       {"H", "端末なし · 予約中", "予約者  Codex「w」", "", "予約を外す…", "",
        "作業フォルダを Finder で開く"}},
      {"unreadable lease",
       true,
       true,
       true,
       std::nullopt,
       true,
       false,
       false,
       false,
       "D  起動中 · 予約不明",
       "exclamationmark.circle",
       {"H", "起動中 · 予約不明", ""}},
      {"unknown inventory",
       false,
       false,
       false,
       owner,
       false,
       false,
       false,
       true,
       "D  端末の状態は未確認 · Codex / w",
       "exclamationmark.circle",
       {"H", "端末の状態は未確認 · 予約中", "予約者  Codex「w」", "", "予約を外す…", "",
        "作業フォルダを Finder で開く"}},
      {"compact free",
       true,
       false,
       false,
       std::nullopt,
       false,
       true,
       true,
       false,
       "D",
       "",
       {"H", "停止中 · 予約なし", "", "起動する"}},
      {"compact unreadable",
       true,
       false,
       false,
       std::nullopt,
       true,
       true,
       true,
       false,
       "D  停止中 · 予約不明",
       "exclamationmark.circle",
       {"H", "停止中 · 予約不明", ""}},
      {"stopped free slot",
       true,
       false,
       false,
       std::nullopt,
       false,
       false,
       false,
       false,
       "D  停止中 · 予約なし",
       "circle",
       {"H", "停止中 · 予約なし"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The first argument becomes the first submenu header, which is why every expected submenu
    // starts with "H".
    MenuItem row = controller->item("H", target, c.exists, c.booted, c.canStop, c.owner, std::nullopt,
                                    c.unknown, c.canBoot, c.compact, c.inventoryUnknown);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.image, c.image);
    ASSERT_TRUE(row.submenu);
    EXPECT_EQ(titles(*row.submenu), c.submenu);
  }
}

// Up to 24 user-perceived characters are kept; 25 or more keep 23 and add an ellipsis. Tracing the
// last cases: the Codex prefix is not counted, so 22 x plus two family emoji is 24 and stays
// whole. Adding y makes 25, which keeps 22 x, one family and the ellipsis.
TEST(OwnerDisplayText, CutsLongNamesAtUserPerceivedCharacters) {
  // Two code points counted as one character, so 24 repeats stay whole and 25 are cut.
  const std::string e = "e\u0301";                 // e + combining acute: one character
  const std::string family = "👨‍👩‍👧"; // one character of five code points
  auto repeat = [](const std::string &piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += piece;
    return out;
  };
  struct Case {
    std::string path;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/r/.claude/worktrees/fix-login", "Claude / fix-login"},
      {"/r/" + repeat("a", 24), repeat("a", 24)},
      {"/r/" + repeat("a", 25), repeat("a", 23) + "…"},
      {"/r/" + repeat("a", 30), repeat("a", 23) + "…"},
      {"/r/" + repeat(e, 24), repeat(e, 24)},
      {"/r/" + repeat(e, 25), repeat(e, 23) + "…"},
      {"/r/.codex/worktrees/" + repeat("x", 22) + family + family,
       "Codex / " + repeat("x", 22) + family + family},
      {"/r/.codex/worktrees/" + repeat("x", 22) + family + family + "y",
       "Codex / " + repeat("x", 22) + family + "…"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ownerDisplayText(Owner(c.path)), c.shown);
  }
}

} // namespace
