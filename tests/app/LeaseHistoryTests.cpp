/*
 * Tests for the lease history: the model that reads the history file as a background job and
 * notifies subscribers, the row built from one event, locale-aware short times, and the window
 * controller. Each fixture test writes the history file through the shared store and calls
 * refresh. It then runs the fake platform's queues with settle, so the background read and its
 * main-thread delivery both finish before the checks. One subscription, living as long as the
 * fixture, counts every notification the model sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/LeaseHistoryModel.hpp"
#include "app/LeaseHistoryWindow.hpp"
#include "app/ShortTime.hpp"
#include "core/PrivateState.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using korvel::test::FakePlatform;
using korvel::test::StateFixture;
using Action = LeaseEvent::Action;

namespace {

// Each event gets a fresh identifier; the time defaults to one fixed seconds value, so a row's
// time can be compared against shortTime of that same value.
LeaseEvent event(std::string device, std::string owner, Action action, double at = 1'800'000'000) {
  return {LeaseHistory::newIdentifier(), at, std::move(device), std::move(owner), action};
}

class HistoryLoading : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  SharedLeaseStore store{state.stateDir()};
  LeaseHistoryModel model{store, desktop.mainThread, desktop.background};
  int notifications = 0;
  // Declared after model, so the model exists when subscribe runs. Members are destroyed in
  // reverse order, so the subscription goes before the model.
  Subscription subscription = model.subscribe([this] { ++notifications; });

  // Encodes with the same codec the load decodes, so a successful load sees exactly this list in
  // this order.
  void writeHistory(const std::vector<LeaseEvent> &events) {
    writeHistoryBytes(LeaseHistory::encode(events));
  }
  // Takes raw bytes so tests can store malformed content; prepareDirectory runs first so the state
  // directory exists for the write.
  void writeHistoryBytes(const std::string &bytes) {
    store.prepareDirectory();
    PrivateState::write(bytes, store.historyFile());
  }
  std::vector<std::string> devices() const {
    std::vector<std::string> names;
    for (const auto &e : model.events())
      names.push_back(e.device);
    return names;
  }
};

// The first refresh notifies once when loading begins, and later refreshes during that load queue
// nothing. Settling ends the load with a second notification and keeps the file's order, B before
// A.
TEST_F(HistoryLoading, ASecondRefreshDuringALoadStartsNothing) {
  writeHistory({event("B", "/w/b", Action::release), event("A", "/w/a", Action::claim)});
  model.refresh();
  EXPECT_TRUE(model.loading());
  EXPECT_EQ(notifications, 1);
  model.refresh();
  model.refresh();
  // Exactly one job is pending, and it runs at utility priority.
  EXPECT_EQ(desktop.background.pendingPriorities(), std::vector<Priority>{Priority::utility});

  desktop.settle();
  EXPECT_FALSE(model.loading());
  EXPECT_FALSE(model.failed());
  EXPECT_EQ(devices(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(notifications, 2);
  // Once the load ended a new one may start.
  model.refresh();
  EXPECT_EQ(desktop.background.pending(), 1u);
}

// A failed load keeps the previous list, and the failed flag changes only when a load ends. So
// right after the next refresh it still reads true until that load settles.
TEST_F(HistoryLoading, AFailureKeepsTheLastListUntilASuccessReplacesIt) {
  writeHistory({event("A", "/w/a", Action::claim)});
  model.refresh();
  desktop.settle();
  ASSERT_EQ(devices(), std::vector<std::string>{"A"});

  writeHistoryBytes("not json");
  model.refresh();
  desktop.settle();
  EXPECT_TRUE(model.failed());
  EXPECT_EQ(devices(), std::vector<std::string>{"A"});

  writeHistoryBytes("[]");
  model.refresh();
  EXPECT_TRUE(model.failed()) << "failed changes only at the end of a load";
  desktop.settle();
  EXPECT_FALSE(model.failed());
  EXPECT_TRUE(model.events().empty()) << "an empty successful load empties the list";
}

// A missing state directory loads as an empty, successful history, and the load must not create
// the directory.
TEST_F(HistoryLoading, MissingStateDirectoryIsAnEmptyHistoryNotAFailure) {
  ASSERT_FALSE(test::exists(state.stateDir()));
  model.refresh();
  desktop.settle();
  EXPECT_FALSE(model.failed());
  EXPECT_TRUE(model.events().empty());
  EXPECT_FALSE(test::exists(state.stateDir())) << "reading creates nothing";
}

// Valid JSON whose entry lacks the event fields still fails the load; with no earlier success the
// list stays empty.
TEST_F(HistoryLoading, AFirstFailedLoadLeavesTheListEmptyAndFailed) {
  writeHistoryBytes("[{\"id\":1}]");
  model.refresh();
  desktop.settle();
  EXPECT_TRUE(model.failed());
  EXPECT_TRUE(model.events().empty());
}

// The model is destroyed while its background job is still queued, so the job runs only after its
// owner is gone.
TEST(HistoryLoadingLifetime, AResultAfterTheModelIsGoneIsDropped) {
  StateFixture state;
  FakePlatform desktop;
  auto model = std::make_unique<LeaseHistoryModel>(SharedLeaseStore(state.stateDir()), desktop.mainThread,
                                                   desktop.background);
  model->refresh();
  model.reset();
  desktop.settle(); // would touch freed memory under the sanitizers if the result got through
  EXPECT_EQ(desktop.mainThread.pending(), 0u);
}

// Claim is the only action that marks a row claimed. A worktree under .claude or .codex shows as
// the tool name and worktree folder, even from a subfolder: ".../fix-login/sub" gives "Codex /
// fix-login". Any other path shows its last component.
TEST(HistoryRows, IconOwnerLineAndActionText) {
  struct Case {
    Action action;
    std::string owner;
    bool claimed;
    std::string ownerLine;
    std::string action_text;
  };
  const std::vector<Case> cases = {
      {Action::claim, "/Users/me/.claude/worktrees/fix-login", true, "Claude / fix-login", "予約"},
      {Action::release, "/Users/me/.codex/worktrees/fix-login/sub", false, "Codex / fix-login", "解除"},
      {Action::ownerRemoved, "/Users/me/src/app-feature", false, "app-feature", "作業フォルダ削除で解除"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ownerLine);
    LeaseEvent e = event("Dev iPhone 1", c.owner, c.action, 1'800'000'000);
    HistoryRow row = HistoryRow::of(e);
    EXPECT_EQ(row.id, e.id);
    EXPECT_EQ(row.device, "Dev iPhone 1");
    EXPECT_EQ(row.claimed, c.claimed);
    EXPECT_EQ(row.ownerLine, c.ownerLine);
    EXPECT_EQ(row.action, c.action_text);
    // Compared with shortTime under the default locale and zone, so the check holds in any test
    // environment.
    EXPECT_EQ(row.time, shortTime(1'800'000'000));
  }
}

TEST(ShortTimes, MonthDayHourMinuteInTheLocalesOwnForm) {
  // 2027-01-15 08:05 UTC.
  const double at = 1'800'000'300;
  // Same instant in each case: the locale chooses the field order and clock style, and the
  // Asia/Tokyo zone moves the hour from 8:05 to 17:05.
  EXPECT_EQ(shortTime(at, "ja_JP", "UTC"), "1月15日 8:05");
  EXPECT_EQ(shortTime(at, "en_US", "UTC"), "Jan 15, 8:05\u202fAM");
  EXPECT_EQ(shortTime(at, "de_DE", "UTC"), "15. Jan., 08:05");
  EXPECT_EQ(shortTime(at, "ja_JP", "Asia/Tokyo"), "1月15日 17:05");
}

// The window is made on the first show only. A show during a running load shows again without a
// second job. A show after settling starts a new load but makes no new window.
TEST(HistoryWindowController, BuildsTheWindowOnceAndReloadsOnEveryShow) {
  StateFixture state;
  FakePlatform desktop;
  LeaseHistoryWindow controller(SharedLeaseStore(state.stateDir()), desktop.platform);
  EXPECT_EQ(desktop.windows.historyMade, 0);
  EXPECT_FALSE(controller.model().loading()) << "nothing is read before the first show";

  controller.show();
  controller.show(); // quickly again: the load of the first show is still running
  EXPECT_EQ(desktop.windows.historyMade, 1);
  EXPECT_EQ(*desktop.windows.historyShows, 2);
  EXPECT_EQ(desktop.background.pending(), 1u);
  desktop.settle();

  controller.show();
  EXPECT_EQ(desktop.windows.historyMade, 1);
  EXPECT_TRUE(controller.model().loading());
}

} // namespace
