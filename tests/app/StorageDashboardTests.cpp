/*
 * Drives the storage dashboard model, its display helpers and the window controller against a fake
 * platform, with background work and main-queue delivery both stepped by the test.
 * SteppedMainThread holds every result the model posts, so a test can hand results over one at a
 * time and look at each label's value, status and change in between. With a sequencer,
 * ScriptedMeasurer answers labels from a script and holds each answer until the earlier labels'
 * results have been posted, so delivery follows the check's label order. The tests cover
 * baselines, progress, row order, saving, staleness, copying, model lifetime and how the
 * controller builds its window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/StorageDashboard.hpp"
#include "app/StorageDisplay.hpp"
#include "app/StorageWindowController.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using korvel::test::FakePlatform;
using korvel::test::StateFixture;

namespace {

// Decimal gigabytes, so a difference of 1'000'000'000 bytes reads as 1.0 GB in the change texts
// below.
constexpr std::int64_t GB = 1'000'000'000;
const std::string mac(StorageReport::macKey);

// A main queue the test runs one task at a time, to look at the model between
// two results of a check.
class SteppedMainThread : public MainThread {
public:
  // posted_ counts every post ever made and is never lowered by runOne, so waitForPosts compares
  // against a running total rather than the queue length.
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ++posted_;
    }
    postedMore_.notify_all();
  }
  // The task is moved out and the lock released before it runs, because a task that posts again
  // would otherwise block on the non-recursive mutex.
  bool runOne() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty())
        return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }
  // Keeps going until the queue is empty, so tasks posted by earlier tasks run too.
  void runAll() {
    while (runOne()) {
    }
  }
  std::size_t posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  // Called from measuring threads; it blocks until the total number of posts reaches count.
  void waitForPosts(std::size_t count) {
    std::unique_lock lock(mutex_);
    postedMore_.wait(lock, [&] { return posted_ >= count; });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable postedMore_;
  std::deque<std::function<void()>> tasks_;
  std::size_t posted_ = 0;
};

// Answers each label with its scripted value (absent: the measurement
// failed). With a sequencer, each label answers only once the results of
// the labels started before it reached the main queue, so results arrive in
// the check's own label order although they run on several threads.
class ScriptedMeasurer {
public:
  // order is the Mac key followed by the breakdown keys; a label's position in it is the number of
  // results that must be posted before that label may answer.
  explicit ScriptedMeasurer(std::map<std::string, std::optional<std::int64_t>> values,
                            SteppedMainThread *sequencer = nullptr)
      : state_(std::make_shared<State>()) {
    state_->values = std::move(values);
    state_->sequencer = sequencer;
    state_->order.emplace_back(StorageReport::macKey);
    for (auto label : StorageReport::breakdownKeys)
      state_->order.emplace_back(label);
  }
  StorageReport::Measurer measurer() const {
    // The lambda shares state through the shared_ptr, so it keeps working after the temporary
    // ScriptedMeasurer in makeModel is destroyed.
    return [state = state_](const std::string &label) {
      std::unique_lock lock(state->mutex);
      if (state->sequencer) {
        const auto index = static_cast<std::size_t>(
            std::find(state->order.begin(), state->order.end(), label) - state->order.begin());
        // The Mac label, at index 0, records how many posts exist when the check starts. The other
        // labels wait until that base is set. For example, with base 4 the label at index 2
        // answers only once there are 6 posts, meaning the results for the Mac and the first
        // breakdown label have been posted.
        if (index == 0) {
          state->base = state->sequencer->posted();
          state->baseSet.notify_all();
        }
        state->baseSet.wait(lock, [&] { return state->base.has_value(); });
        const std::size_t target = *state->base + index;
        // The state lock is dropped before waiting on the main queue, so other labels can still
        // read the base, and the main-queue mutex is never taken while this lock is held.
        lock.unlock();
        state->sequencer->waitForPosts(target);
        lock.lock();
        // The last label clears the base; otherwise the next check's labels would wait against the
        // old count.
        if (index + 1 == state->order.size())
          state->base.reset(); // the next check starts afresh
      }
      // operator[] turns an unscripted label into an empty optional, so any label missing from the
      // script reads as a failed measurement; with an empty script, every measurement fails.
      return state->values[label];
    };
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable baseSet;
    SteppedMainThread *sequencer = nullptr;
    std::optional<std::size_t> base;
    std::vector<std::string> order;
    std::map<std::string, std::optional<std::int64_t>> values;
  };
  std::shared_ptr<State> state_;
};

StorageReport reportOf(double measuredAt, std::map<std::string, std::int64_t> bytes) {
  StorageReport report;
  report.measuredAt = measuredAt;
  report.bytes = std::move(bytes);
  return report;
}

// A complete check: Mac 500 GB, runtimes 10, iOS 20, Android 30, build
// products 5, Gradle 3, uv 1.
StorageReport previousCheck(double measuredAt = 1'700'000'000) {
  return reportOf(measuredAt, {{mac, 500 * GB},
                               {"iOSランタイム", 10 * GB},
                               {"iOS端末", 20 * GB},
                               {"Android端末", 30 * GB},
                               {"Xcode生成物", 5 * GB},
                               {"Gradleキャッシュ", 3 * GB},
                               {"Python（uv）キャッシュ", 1 * GB}});
}

// What one row shows. The defaulted == and the PrintTo below let EXPECT_EQ compare rows and print
// them readably.
struct Shown {
  std::optional<std::int64_t> value;
  std::optional<std::string> status;
  std::optional<std::string> change;
  bool operator==(const Shown &) const = default;
};

void PrintTo(const Shown &s, std::ostream *os) {
  *os << "{" << (s.value ? std::to_string(*s.value) : "-") << ", " << s.status.value_or("-") << ", "
      << s.change.value_or("-") << "}";
}

Shown shown(const StorageDashboard &model, const std::string &label) {
  return {model.value(label), model.status(label), model.change(label)};
}

// The model uses the fake platform's background queue, clock and desktop, but the stepped main
// queue, so the tests decide when each result arrives.
class StorageCheck : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  SteppedMainThread mainThread;
  StorageDashboard::Services services{mainThread, desktop.background, desktop.clock, desktop.desktop};

  std::unique_ptr<StorageDashboard> makeModel(std::optional<StorageReport> previous,
                                              std::map<std::string, std::optional<std::int64_t>> script) {
    return std::make_unique<StorageDashboard>(std::move(previous), services,
                                              ScriptedMeasurer(std::move(script), &mainThread).measurer());
  }
  // Runs the check's background work; its results wait in the main queue.
  void runMeasurements() { ASSERT_TRUE(desktop.background.runNext()); }
  // Hands the next n results to the model.
  void deliver(int n) {
    // Each runOne hands over exactly one posted result; the test fails if the queue runs dry
    // before n results.
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(mainThread.runOne());
  }
};

// Traced against previousCheck: +0.04 GB rounds to ±0.0, -1.26 to -1.3, and exactly +0.05 to +0.1.
// The uv figure is 0.049999999 GB less, so it rounds to ±0.0, and Xcode grows by 2.0 GB.
const std::map<std::string, std::optional<std::int64_t>> secondCheck = {
    {mac, 501 * GB},
    {"iOSランタイム", 10 * GB + 40'000'000}, // +0.04 GB
    {"iOS端末", 20 * GB - 1'260'000'000},    // -1.26 GB
    {"Android端末", 30 * GB + 50'000'000},   // exactly +0.05 GB
    {"Xcode生成物", 7 * GB},
    {"Gradleキャッシュ", std::nullopt}, // failed; the previous check had a value
    {"Python（uv）キャッシュ", 1 * GB - 49'999'999},
};

TEST_F(StorageCheck, WhatEachLabelShowsBeforeDuringAndAfterACheckWithABaseline) {
  StorageReport previous = previousCheck();
  previous.save();
  auto model = makeModel(previous, secondCheck);

  // Before any check since start: the stored figures, no status, no change.
  EXPECT_EQ(shown(*model, "iOS端末"), (Shown{20 * GB, std::nullopt, std::nullopt}));

  model->measure();
  runMeasurements();
  deliver(3); // Mac, runtimes, iOS devices
  struct Case {
    std::string label;
    Shown expected;
  };
  // Delivered labels show the new figure and its change with no status. Labels not yet delivered
  // keep the stored figure and a status, with no change.
  const std::vector<Case> during = {
      {mac, {501 * GB, std::nullopt, "+1.0 GB"}},
      {"iOSランタイム", {10 * GB + 40'000'000, std::nullopt, "±0.0 GB"}},
      {"iOS端末", {20 * GB - 1'260'000'000, std::nullopt, "-1.3 GB"}},
      {"Android端末", {30 * GB, "前回値", std::nullopt}},
      {"Gradleキャッシュ", {3 * GB, "前回値", std::nullopt}},
  };
  for (const auto &c : during)
    EXPECT_EQ(shown(*model, c.label), c.expected) << "during: " << c.label;

  mainThread.runAll();
  ASSERT_FALSE(model->isMeasuring());
  // The failed Gradle label keeps its stored 3 GB and takes a failure status, with no change,
  // because nothing new was measured for it.
  const std::vector<Case> after = {
      {"Android端末", {30 * GB + 50'000'000, std::nullopt, "+0.1 GB"}},
      {"Xcode生成物", {7 * GB, std::nullopt, "+2.0 GB"}},
      {"Gradleキャッシュ", {3 * GB, "取得失敗・前回値", std::nullopt}},
      {"Python（uv）キャッシュ", {1 * GB - 49'999'999, std::nullopt, "±0.0 GB"}},
  };
  for (const auto &c : after)
    EXPECT_EQ(shown(*model, c.label), c.expected) << "after: " << c.label;

  // Incomplete: not saved, the stored check stays the comparison.
  EXPECT_FALSE(model->saveFailed());
  // A failed label leaves the check incomplete, so the file is not rewritten and the stored check
  // stays the one to compare against.
  EXPECT_EQ(StorageReport::previous(), previous);
  EXPECT_FALSE(model->report()->bytes.contains("Gradleキャッシュ"));
}

TEST_F(StorageCheck, WithoutAnyEarlierCheckLabelsShowMeasuringThenNothingToCompare) {
  std::map<std::string, std::optional<std::int64_t>> script;
  script[mac] = 400 * GB;
  for (auto label : StorageReport::breakdownKeys)
    script[std::string(label)] = 2 * GB;
  script["Xcode生成物"] = std::nullopt;
  auto model = makeModel(std::nullopt, script);

  model->refreshIfStale(); // no report at all: checks at once
  ASSERT_TRUE(model->isMeasuring());
  EXPECT_FALSE(model->baseline());
  // With no stored report there is nothing to fall back on: undelivered labels show a measuring
  // status and no value.
  EXPECT_EQ(shown(*model, "iOS端末"), (Shown{std::nullopt, "測定中", std::nullopt}));
  runMeasurements();
  deliver(2);
  EXPECT_EQ(shown(*model, mac), (Shown{400 * GB, std::nullopt, std::nullopt}));
  EXPECT_EQ(shown(*model, "iOS端末"), (Shown{std::nullopt, "測定中", std::nullopt}));
  mainThread.runAll();
  EXPECT_EQ(shown(*model, "Xcode生成物"), (Shown{std::nullopt, "取得できません", std::nullopt}));
  EXPECT_EQ(shown(*model, "iOS端末"), (Shown{2 * GB, std::nullopt, std::nullopt}));

  // Not saved (incomplete), so the next check compares with this result.
  ASSERT_FALSE(StorageReport::previous());
  // The fake clock is moved to 60 s past the new report's time, converting double seconds into a
  // system_clock duration. At 60 s the report counts as stale, and the unsaved in-memory result
  // becomes the baseline.
  desktop.clock.time =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(model->report()->measuredAt + 60)));
  model->refreshIfStale();
  ASSERT_TRUE(model->isMeasuring());
  EXPECT_EQ(model->baseline(), model->report());
}

TEST_F(StorageCheck, ProgressCountsAndTheRowOrderHoldsUntilTheCheckEnds) {
  previousCheck().save();
  auto script = secondCheck;
  script["iOS端末"] = 40 * GB; // now larger than the Android devices (30 GB)
  auto model = makeModel(previousCheck(), script);

  std::vector<std::string> progress;
  std::vector<std::vector<std::string>> orders;
  // While measuring, each notification records the progress text and the row order, so a
  // notification that arrives after the check ends is not recorded.
  Subscription subscription = model->subscribe([&] {
    if (model->isMeasuring()) {
      progress.push_back(StorageDisplay::progressText(*model));
      orders.push_back(StorageDisplay::orderedKeys(*model));
    }
  });
  model->measure();
  runMeasurements();
  mainThread.runAll();

  // There are 7 items, the Mac plus six breakdown labels, and one notification at the start and
  // one per result give 8 texts.
  EXPECT_EQ(progress,
            (std::vector<std::string>{"測定中  0 / 7 項目", "測定中  1 / 7 項目", "測定中  2 / 7 項目",
                                      "測定中  3 / 7 項目", "測定中  4 / 7 項目", "測定中  5 / 7 項目",
                                      "測定中  6 / 7 項目", "測定中  7 / 7 項目"}));
  // Rows are sorted by the baseline's figures, largest first (30, 20, 10, 5, 3, 1 GB). This order
  // holds for the whole check even after iOS devices reach 40 GB.
  const std::vector<std::string> baselineOrder = {
      "Android端末", "iOS端末", "iOSランタイム", "Xcode生成物", "Gradleキャッシュ", "Python（uv）キャッシュ"};
  for (const auto &order : orders)
    EXPECT_EQ(order, baselineOrder);
  // Once the check ends, the new figures decide the order: iOS devices at 40 GB come before
  // Android devices at about 30.05 GB.
  EXPECT_EQ(StorageDisplay::orderedKeys(*model),
            (std::vector<std::string>{"iOS端末", "Android端末", "iOSランタイム", "Xcode生成物",
                                      "Gradleキャッシュ", "Python（uv）キャッシュ"}))
      << "the Gradle cache keeps its previous figure for sorting";
}

TEST_F(StorageCheck, ACompleteCheckIsSavedAndAFailedSaveIsShownUntilTheNextCheck) {
  std::map<std::string, std::optional<std::int64_t>> script;
  script[mac] = 400 * GB;
  for (auto label : StorageReport::breakdownKeys)
    script[std::string(label)] = 1 * GB;

  auto model = makeModel(std::nullopt, script);
  model->measure();
  desktop.background.runAll();
  mainThread.runAll();
  ASSERT_TRUE(StorageReport::previous());
  EXPECT_EQ(*StorageReport::previous(), *model->report());
  EXPECT_FALSE(model->saveFailed());

  // The file's place is taken by a folder: replacing it fails.
  std::filesystem::remove(state.stateDir() + "/storage-last-check.json");
  // A folder at the file's path makes the save of the complete check fail.
  std::filesystem::create_directory(state.stateDir() + "/storage-last-check.json");
  auto failing = makeModel(std::nullopt, script);
  failing->measure();
  desktop.background.runAll();
  mainThread.runAll();
  EXPECT_TRUE(failing->saveFailed());
  ASSERT_TRUE(failing->report());
  EXPECT_EQ(failing->value("iOS端末"), 1 * GB) << "the new report is shown all the same";
  EXPECT_EQ(StorageDisplay::finishedText(*failing), "結果を保存できませんでした");

  // Starting a new check clears the failed-save mark and its finished text.
  failing->measure();
  EXPECT_FALSE(failing->saveFailed());
  EXPECT_FALSE(StorageDisplay::finishedText(*failing));
}

TEST_F(StorageCheck, RefreshIfStaleChecksAtSixtySecondsAndTreatsTheFutureAsFresh) {
  using namespace std::chrono;
  const double now = duration<double>(desktop.clock.time.time_since_epoch()).count();
  struct Case {
    const char *name;
    std::optional<double> reportAge;
    bool checks;
  };
  const std::vector<Case> cases = {
      {"no report", std::nullopt, true},
      {"59 s old", 59, false},
      {"60 s old", 60, true},
      {"dated 10 s ahead", -10, false},
  };
  // The check starts once the report is 60 s old or older. A report dated ahead of the clock has a
  // negative age and counts as fresh.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StorageReport> report;
    if (c.reportAge)
      report = previousCheck(now - *c.reportAge);
    auto model = makeModel(report, {});
    model->refreshIfStale();
    EXPECT_EQ(model->isMeasuring(), c.checks);
    EXPECT_EQ(desktop.background.pending(), c.checks ? 1u : 0u);
    // The model is destroyed before its queued work runs, so each case also shows that leftover
    // results are dropped and do not carry into the next case.
    model.reset();
    desktop.background.runAll(); // the measurer answers at once; results go nowhere
    mainThread.runAll();
  }
}

TEST_F(StorageCheck, OneCheckAtATimeAndCopyingNeedsAReport) {
  auto model = makeModel(std::nullopt, {});
  // With no report, copying writes nothing to the clipboard and sets no mark.
  model->copyReport();
  EXPECT_TRUE(desktop.desktop.clipboard.empty());
  EXPECT_FALSE(model->copied());

  model->measure();
  model->measure();
  model->refreshIfStale();
  // The second measure and the refreshIfStale come while a check is running and queue no further
  // work.
  EXPECT_EQ(desktop.background.pending(), 1u);
  desktop.background.runAll();
  mainThread.runAll();

  model->copyReport();
  ASSERT_EQ(desktop.desktop.clipboard.size(), 1u);
  // The copied text is the report's request built against the baseline the model holds.
  EXPECT_EQ(desktop.desktop.clipboard[0], model->report()->investigationRequest(model->baseline()));
  EXPECT_TRUE(model->copied());
  model->measure();
  EXPECT_FALSE(model->copied()) << "a new check clears the copied mark";
}

TEST_F(StorageCheck, ACheckOutlivingItsModelDeliversNothing) {
  auto model = makeModel(std::nullopt, {});
  model->measure();
  desktop.background.runAll();
  model.reset();
  mainThread.runAll(); // the sanitizers catch a result reaching the freed model
}

// Figures in storage-last-check.json far outside any real size: the change
// is computed in floating point, never as a 64-bit difference, and the row
// and the copied request show the same figure.
TEST_F(StorageCheck, ExtremeStoredFiguresGiveOneChangeInTheRowAndTheCopiedRequest) {
  // Worked for the first case: (5e9 − (−9223372036854775808)) / 1e9 = 9223372041.85…, which rounds
  // to 9223372041.9. Subtracting in 64-bit integers would overflow here and in both min/max cases.
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char *name;
    std::int64_t stored;
    std::int64_t measured;
    const char *row;
    const char *request;
  };
  const Case cases[] = {
      {"stored minimum", min, 5 * GB, "+9223372041.9 GB", "（+9223372041.9 GB）"},
      {"stored maximum", max, 0, "-9223372036.9 GB", "（-9223372036.9 GB）"},
      {"minimum against maximum", max, min, "-18446744073.7 GB", "（-18446744073.7 GB）"},
      {"maximum against minimum", min, max, "+18446744073.7 GB", "（+18446744073.7 GB）"},
      {"huge both ways", -9'000'000'000'000'000'000, 9'000'000'000'000'000'000, "+18000000000.0 GB",
       "（+18000000000.0 GB）"},
      {"maximum unchanged", max, max, "±0.0 GB", "（+0.0 GB）"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StorageReport stored = previousCheck();
    stored.bytes["iOS端末"] = c.stored;
    stored.save();
    std::map<std::string, std::optional<std::int64_t>> script(secondCheck.begin(), secondCheck.end());
    // Gradle is given a value so the check is complete.
    script["Gradleキャッシュ"] = 3 * GB;
    script["iOS端末"] = c.measured;
    auto model = makeModel(StorageReport::previous(), script);
    // Confirms that the extreme figure comes back unchanged through the file before the check
    // runs.
    ASSERT_EQ(model->report()->bytes.at("iOS端末"), c.stored) << "read back from the file";

    model->measure();
    desktop.background.runAll();
    mainThread.runAll();
    EXPECT_EQ(model->change("iOS端末"), c.row);
    model->copyReport();
    ASSERT_FALSE(desktop.desktop.clipboard.empty());
    // The request line is the label, a full-width space, the measured figure as DiskUsage::format
    // writes it, and then the change in full-width parentheses.
    EXPECT_NE(desktop.desktop.clipboard.back().find("iOS端末　" + DiskUsage::format(c.measured) + c.request),
              std::string::npos)
        << desktop.desktop.clipboard.back();
  }
}

TEST(ChangeTexts, RoundingAndSigns) {
  // Rounds to one decimal, halves away from zero. A result that rounds to zero takes ± instead of
  // a sign, so -0.049999999 gives ±0.0, not -0.0.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "±0.0 GB"},     {0.049999999, "±0.0 GB"}, {-0.049999999, "±0.0 GB"}, {0.05, "+0.1 GB"},
      {-0.05, "-0.1 GB"}, {-1.26, "-1.3 GB"},       {1.0, "+1.0 GB"},          {123.45, "+123.5 GB"},
  };
  for (const auto &[gigabytes, text] : cases)
    EXPECT_EQ(StorageDashboard::changeText(gigabytes), text) << gigabytes;
}

// ---------------------------------------------------------------------------
// The controller the menu talks to.

class StorageController : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  // An empty script with no sequencer: every measurement fails and answers at once.
  StorageWindowController controller{desktop.platform, ScriptedMeasurer({}).measurer()};

  // Finished checks are dated by the real clock.
  void SetUp() override { desktop.clock.time = std::chrono::system_clock::now(); }

  static DeviceStorage record(double measuredAt, std::vector<DeviceStorage::Entry> entries) {
    DeviceStorage storage;
    storage.measuredAt = measuredAt;
    storage.entries = std::move(entries);
    return storage;
  }
};

TEST_F(StorageController, DeviceUpdatesBeforeAnyShowMakeTheModelButNoWindow) {
  const DeviceStorage saved = record(1'700'000'000, {{"ios:A", "Dev iPhone", 3 * GB, std::nullopt}});
  saved.save();
  previousCheck().save();

  // A device update alone creates the model and reads both stored records at that point, but opens
  // no window. The flag passed sets whether devices are shown as being measured, and an update
  // does not start a storage check.
  controller.updateDevices(std::nullopt, true);
  ASSERT_TRUE(controller.hasModel());
  EXPECT_FALSE(controller.hasWindow());
  EXPECT_EQ(desktop.windows.storageMade, 0);
  EXPECT_EQ(controller.model().deviceStorage(), saved) << "the record on disk is read at creation";
  EXPECT_EQ(controller.model().report(), previousCheck());
  EXPECT_TRUE(controller.model().isMeasuringDevices());
  EXPECT_FALSE(controller.model().isMeasuring());

  const DeviceStorage measured = record(1'700'000'100, {{"ios:A", "Dev iPhone", 4 * GB, 1 * GB}});
  controller.updateDevices(measured, false);
  EXPECT_EQ(controller.model().deviceStorage(), measured);
  EXPECT_FALSE(controller.model().isMeasuringDevices());
}

TEST_F(StorageController, ShowBuildsOneWindowKeepsTheRecordAndReplacesTheCallback) {
  const DeviceStorage measured = record(1'700'000'100, {{"android:Pixel", "Pixel", 4 * GB, std::nullopt}});
  int firstCalls = 0, secondCalls = 0;

  // No stored report exists, so the first show starts a check at once.
  controller.show(measured, false, [&] { ++firstCalls; });
  EXPECT_EQ(desktop.windows.storageMade, 1);
  EXPECT_TRUE(controller.model().isMeasuring()) << "no report yet: a check starts at once";
  desktop.settle();

  // The first check was dated by the real clock set in SetUp, so its report is fresh and showing
  // again starts no check.
  controller.show(std::nullopt, true, [&] { ++secondCalls; });
  EXPECT_EQ(desktop.windows.storageMade, 1);
  EXPECT_EQ(*desktop.windows.storageShows, 2);
  EXPECT_EQ(controller.model().deviceStorage(), measured) << "an absent record keeps the one held";
  EXPECT_TRUE(controller.model().isMeasuringDevices());
  EXPECT_FALSE(controller.model().isMeasuring()) << "the report is fresh";

  // remeasure calls only the callback given to the latest show.
  controller.model().remeasure();
  EXPECT_TRUE(controller.model().isMeasuring());
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(secondCalls, 1);
  desktop.settle();
}

} // namespace
