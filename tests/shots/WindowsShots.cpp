// Scenes of the lease history and storage windows: the history with events of
// all three kinds, with the failure footnote, empty, and with names that take
// two lines beside the focused update button; the storage window during a
// check against a previous one and after it, device groups open, light and
// dark, and with its focused copy button after copying.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPushButton>
#include <QToolButton>

#include "app/LeaseHistoryModel.hpp"
#include "app/StorageDashboard.hpp"
#include "core/PrivateState.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"
#include "tests/shots/ScenePalette.hpp"
#include "tests/shots/SceneState.hpp"
#include "tests/shots/Scenes.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;

namespace {

// Decimal gigabytes, as the byte counts below are written.
constexpr std::int64_t GB = 1'000'000'000;

using shots::ScenePalette;
using shots::SceneState;

// Assumes the views made by qt::makeHistoryWindow and qt::makeStorageWindow are WidgetWindows.
// static_cast does not check this.
QWidget &widgetOf(app::WindowView &window) { return static_cast<qt::WidgetWindow &>(window).widget(); }

enum class History { events, failedAfterEvents, empty, longNames };

void historyScene(const std::string &outDir, const std::string &name, History kind, bool dark) {
  ScenePalette palette(dark);
  SceneState state;
  SharedLeaseStore store(state.dir);
  // Event i uses devices[i % 4], owners[i % 3] and actions[i % 3], so each owner keeps one action
  // while the devices rotate. Event 5 is Dev_Pixel_7 with the long folder, ownerRemoved.
  const char *owners[] = {"/Users/dev/.claude/worktrees/fix-login",
                          "/Users/dev/.codex/worktrees/android-crash",
                          "/Users/dev/src/shop-app-checkout-redesign-with-a-rather-long-folder-name"};
  const LeaseEvent::Action actions[] = {LeaseEvent::Action::claim, LeaseEvent::Action::release,
                                        LeaseEvent::Action::ownerRemoved};
  const char *devices[] = {"Dev iPhone 1", "Dev_Pixel_7", "Dev iPad", "Dev iPhone Duo"};
  std::vector<LeaseEvent> events;
  // 14 events, newest first, each 2711 seconds before the one before it, so event 13 is 35,243
  // seconds older than event 0.
  if (kind != History::empty)
    for (int i = 0; i < 14; ++i)
      events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i * 2711.0, devices[i % 4],
                        owners[i % 3], actions[i % 3]});
  // A name with a line break and a long one without spaces make rows take two lines.
  if (kind == History::longNames) {
    events[0].device = "Dev iPad\nsecond line";
    events[1].device = "Pixel_Tablet_API_35_Google_Play_arm64_v8a_Extension_Level_13";
  }
  // The history is written straight to the file the model reads, before the model exists.
  PrivateState::write(LeaseHistory::encode(events), store.historyFile());

  test::FakePlatform desk;
  app::LeaseHistoryModel model(store, desk.mainThread, desk.background);
  auto window = qt::makeHistoryWindow(model);
  model.refresh();
  desk.settle();
  // After a good load the file is overwritten with unparsable text and read again, so the events
  // shown earlier stay beside the failure footnote.
  if (kind == History::failedAfterEvents) {
    PrivateState::write("{damaged", store.historyFile());
    model.refresh();
    desk.settle();
  }
  QWidget &widget = widgetOf(*window);
  if (kind == History::longNames) {
    // The update button focused, as after pressing it.
    window->show();
    if (auto *refresh = widget.findChild<QPushButton *>("refresh"))
      refresh->setFocus();
  }
  shots::saveWidget(widget, outDir, name);
}

// A main queue run by hand, so a check can be stopped half-way.
class SceneQueue : public app::MainThread {
public:
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  // Runs up to count tasks, oldest first. Tasks posted meanwhile go to the back and run in the
  // same call if count still allows.
  void run(std::size_t count) {
    for (; count > 0 && !tasks_.empty(); --count) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }

private:
  std::deque<std::function<void()>> tasks_;
};

enum class Storage { checking, finished, narrow, copied };

void storageScene(const std::string &outDir, const std::string &name, Storage kind, bool dark) {
  ScenePalette palette(dark);
  SceneState state;
  StorageReport previous;
  previous.measuredAt = 1'799'990'000;
  // Saved before the dashboard is built, so it serves as the previous check to compare against.
  previous.bytes = {{std::string(StorageReport::macKey), 612 * GB},
                    {"iOSランタイム", 21 * GB},
                    {"iOS端末", 34 * GB},
                    {"Android端末", 48 * GB},
                    {"Xcode生成物", 12 * GB},
                    {"Gradleキャッシュ", 3'400'000'000},
                    {"Python（uv）キャッシュ", 800'000'000}};
  previous.save();
  DeviceStorage devices;
  devices.measuredAt = 1'799'999'000;
  // Entries cover a growth, a small growth, a shrink of 600 MB, and a device with neither size nor
  // change.
  devices.entries = {{"android:Dev_Pixel_7", "Dev_Pixel_7", 18 * GB, 1'200'000'000},
                     {"android:Dev_Pixel_Tablet", "Dev_Pixel_Tablet", 9 * GB, 20'000'000},
                     {"ios:0B1E", "Dev iPhone 1", 7 * GB, -600'000'000},
                     {"ios:77AF", "Dev iPad", std::nullopt, std::nullopt}};
  devices.save();

  test::FakePlatform desk;
  SceneQueue queue;
  // Per label, Gradle fails with nullopt and the rest change from the previous report: Android
  // goes from 48 to 52.3 GB and Xcode from 12 to 4.1 GB. Unlisted labels, such as the Mac key, get
  // 604.7 GB against 612.
  app::StorageDashboard model(previous, {queue, desk.background, desk.clock, desk.desktop},
                              [](const std::string &label) -> std::optional<std::int64_t> {
                                if (label == "Gradleキャッシュ")
                                  return std::nullopt;
                                if (label == "Android端末")
                                  return 52'300'000'000;
                                if (label == "Xcode生成物")
                                  return 4'100'000'000;
                                if (label == "iOS端末")
                                  return 33'950'000'000;
                                if (label == "iOSランタイム")
                                  return 21 * GB;
                                if (label == "Python（uv）キャッシュ")
                                  return 1'900'000'000;
                                return 604'700'000'000;
                              });
  auto window = qt::makeStorageWindow(model);
  QWidget &widget = widgetOf(*window);
  // Clicks every group toggle once, so the device groups are open in the shot.
  for (auto *toggle : widget.findChildren<QToolButton *>("toggle"))
    toggle->click();
  model.measure();
  // The background work runs at once and posts its results to queue. Running only 3 of those tasks
  // leaves the check half done, and 100 finishes it.
  desk.background.runAll();
  queue.run(kind == Storage::checking ? 3 : 100);
  if (kind == Storage::narrow)
    widget.resize(widget.minimumSize());
  if (kind == Storage::copied) {
    window->show();
    if (auto *copy = widget.findChild<QPushButton *>("copy")) {
      copy->setFocus();
      // Focused and then clicked, so the shot shows the focused button after a copy.
      copy->click();
    }
  }
  shots::saveWidget(widget, outDir, name);
  // Runs the tasks left after the shot, so the checking scene's measurement finishes while the
  // model and window still exist.
  queue.run(100);
}

} // namespace

KORVEL_SCENE("history-light") { historyScene(outDir, "history-light", History::events, false); }
KORVEL_SCENE("history-dark") { historyScene(outDir, "history-dark", History::events, true); }
KORVEL_SCENE("history-failed") { historyScene(outDir, "history-failed", History::failedAfterEvents, false); }
KORVEL_SCENE("history-long-names") { historyScene(outDir, "history-long-names", History::longNames, false); }
KORVEL_SCENE("history-empty") { historyScene(outDir, "history-empty", History::empty, false); }
KORVEL_SCENE("storage-checking") { storageScene(outDir, "storage-checking", Storage::checking, false); }
KORVEL_SCENE("storage-checked") { storageScene(outDir, "storage-checked", Storage::finished, false); }
KORVEL_SCENE("storage-checked-dark") {
  storageScene(outDir, "storage-checked-dark", Storage::finished, true);
}
KORVEL_SCENE("storage-copied") { storageScene(outDir, "storage-copied", Storage::copied, false); }
KORVEL_SCENE("storage-smallest") { storageScene(outDir, "storage-smallest", Storage::narrow, false); }
