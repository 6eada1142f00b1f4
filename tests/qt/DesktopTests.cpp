// The desktop services on Qt, offscreen: alerts, the directory watcher and
// timer, the main-thread queue, the thread pools, the status item's menus,
// opening folders and windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include "qt/DesktopPlatform.hpp"
#include "qt/DesktopServices.hpp"
#include "qt/EventScheduler.hpp"
#include "qt/MainThreadQueue.hpp"
#include "qt/MessageDialogs.hpp"
#include "qt/ThreadPools.hpp"
#include "qt/TrayStatusItem.hpp"
#include "qt/WidgetWindow.hpp"
#include "support/SpinUntil.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

struct SeenBox {
  QString text, informative;
  Qt::TextFormat format = Qt::AutoText, informativeFormat = Qt::AutoText;
  QStringList buttons;
  QString defaultButton;
};

// Records what the box shows, then presses the button with the given text.
SeenBox pressIn(QMessageBox &box, const QString &press) {
  SeenBox seen;
  seen.text = box.text();
  seen.format = box.textFormat();
  if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
    seen.informative = label->text();
    seen.informativeFormat = label->textFormat();
  }
  for (QAbstractButton *button : box.buttons())
    seen.buttons << button->text();
  if (box.defaultButton())
    seen.defaultButton = box.defaultButton()->text();
  QTimer::singleShot(0, &box, [&box, press] {
    for (QAbstractButton *button : box.buttons())
      if (button->text() == press)
        button->click();
  });
  return seen;
}

} // namespace

TEST(MessageDialogs, ShowPlainTextWithTheActionFirst) {
  qt::MessageDialogs dialogs;
  SeenBox seen;
  QString press = "停止する";
  dialogs.aboutToRun = [&](QMessageBox &box) { seen = pressIn(box, press); };

  EXPECT_TRUE(dialogs.confirm("<b>x</b> を停止しますか？", "/src/<i>tree</i> & co", "停止する"));
  EXPECT_EQ(seen.text, "<b>x</b> を停止しますか？");
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.informative, "/src/<i>tree</i> & co");
  EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
  EXPECT_EQ(seen.buttons, QStringList({"停止する", "キャンセル"}));
  EXPECT_EQ(seen.defaultButton, "停止する");

  press = "キャンセル";
  EXPECT_FALSE(dialogs.confirm("m", "", "予約を外す"));

  press = "OK";
  dialogs.alert("<b>x</b>");
  EXPECT_EQ(seen.text, "<b>x</b>");
  EXPECT_EQ(seen.format, Qt::PlainText);
  EXPECT_EQ(seen.buttons, QStringList({"OK"}));
}

TEST(EventScheduler, WatcherFiresOnAnAtomicRenameIntoTheFolder) {
  TempDir root;
  const std::string state = root / "state";
  std::filesystem::create_directory(state);
  writeFile(state + "/leases.json", "{}");
  // What the state files do: write a temporary, rename it over the target.
  // The temporary is written beside the folder before the watch starts, so
  // the rename is the only change the watch can report.
  writeFile(root / ".state-tmp", "{\"a\":1}");
  qt::EventScheduler scheduler;
  int changes = 0;
  auto watch = scheduler.watchDirectory(state, [&] { ++changes; });
  ASSERT_NE(watch, nullptr);

  std::filesystem::rename(root / ".state-tmp", state + "/leases.json");
  EXPECT_TRUE(spinUntil([&] { return changes > 0; }));

  watch.reset();
  changes = 0;
  writeFile(state + "/other", "x");
  spinUntil([] { return false; }, 200);
  EXPECT_EQ(changes, 0);
}

// The folder removed or renamed away and made again, alone or with the
// folder above it: the watcher reports the new folder and then its changes.
TEST(EventScheduler, WatcherFollowsTheFolderMadeAgain) {
  enum class Gone { removed, renamedAway, removedWithParent };
  for (Gone gone : {Gone::removed, Gone::renamedAway, Gone::removedWithParent}) {
    SCOPED_TRACE(static_cast<int>(gone));
    TempDir root;
    const std::filesystem::path above = root / "support";
    const std::filesystem::path folder = above / "Korvel";
    std::filesystem::create_directories(folder);
    qt::EventScheduler scheduler;
    int changes = 0;
    auto watch = scheduler.watchDirectory(folder, [&] { ++changes; });
    ASSERT_NE(watch, nullptr);

    switch (gone) {
    case Gone::removed:
      std::filesystem::remove_all(folder);
      break;
    case Gone::renamedAway:
      std::filesystem::rename(folder, above / "Korvel.old");
      break;
    case Gone::removedWithParent:
      std::filesystem::remove_all(above);
      break;
    }
    EXPECT_TRUE(spinUntil([&] { return changes > 0; }));
    changes = 0;
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(spinUntil([&] { return changes > 0; })); // it may already hold files

    changes = 0;
    writeFile(folder / ".state-tmp", "{}");
    EXPECT_TRUE(spinUntil([&] { return changes > 0; }));
    changes = 0;
    std::filesystem::rename(folder / ".state-tmp", folder / "leases.json");
    EXPECT_TRUE(spinUntil([&] { return changes > 0; }));
  }
}

TEST(EventScheduler, WatchesOnlyFolders) {
  TempDir state;
  writeFile(state / "file", "x");
  qt::EventScheduler scheduler;
  EXPECT_EQ(scheduler.watchDirectory(state / "file", [] {}), nullptr);
  EXPECT_EQ(scheduler.watchDirectory(state / "missing", [] {}), nullptr);
}

TEST(EventScheduler, TimerRepeatsUntilDestroyed) {
  qt::EventScheduler scheduler;
  int ticks = 0;
  auto timer = scheduler.repeatEvery(20ms, [&] { ++ticks; });
  EXPECT_EQ(ticks, 0); // first after one interval
  EXPECT_TRUE(spinUntil([&] { return ticks >= 3; }));
  timer.reset();
  const int seen = ticks;
  spinUntil([] { return false; }, 100);
  EXPECT_EQ(ticks, seen);
}

TEST(MainThreadQueue, RunsTasksFromOtherThreadsOnTheMainThreadInOrder) {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  {
    qt::MainThreadQueue queue;
    std::thread worker([&] {
      for (int i = 0; i < 3; ++i)
        queue.post([&, i] {
          order.push_back(i);
          threads.push_back(std::this_thread::get_id());
        });
    });
    worker.join();
    EXPECT_TRUE(order.empty()); // queued, not run inside post
    EXPECT_TRUE(spinUntil([&] { return order.size() == 3; }));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (auto id : threads)
    EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MainThreadQueue, PostingAfterTheQueueIsGoneDropsTheTask) {
  std::shared_ptr<app::MainThread> handle;
  {
    qt::MainThreadQueue queue;
    handle = queue.handle();
  }
  bool ran = false;
  handle->post([&] { ran = true; });
  spinUntil([] { return false; }, 50);
  EXPECT_FALSE(ran);
}

TEST(DesktopPlatform, WorkLeftRunningAtQuitPostsIntoNothing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false, posted = false, ran = false;
  {
    qt::DesktopPlatform desktop;
    app::Platform &platform = desktop.platform;
    // As the app's background work does: the poster is captured by reference.
    platform.background.run(app::Priority::deviceAction, [&, &mainThread = platform.mainThread] {
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      mainThread.post([&] { ran = true; });
      posted = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::hangGuard, [&] { return started; }));
  } // quitting leaves the blocked action behind
  {
    std::unique_lock lock(mutex);
    release = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, test::hangGuard, [&] { return posted; }));
  }
  spinUntil([] { return false; }, 50);
  EXPECT_FALSE(ran);
}

TEST(ThreadPools, UtilityWorkRunsOffTheMainThreadAtLowerPriority) {
  qt::ThreadPools pools;
  std::atomic<int> utilityNice{-100}, userNice{-100};
  std::atomic<bool> userOffMain{false};
  const auto main = std::this_thread::get_id();
  pools.run(app::Priority::utility, [&] { utilityNice = ::getpriority(PRIO_PROCESS, ::gettid()); });
  pools.run(app::Priority::userInitiated, [&] {
    userNice = ::getpriority(PRIO_PROCESS, ::gettid());
    userOffMain = std::this_thread::get_id() != main;
  });
  pools.waitForDone();
  EXPECT_GE(utilityNice.load(), 10);
  EXPECT_LT(userNice.load(), 10);
  EXPECT_TRUE(userOffMain.load());
}

namespace {

// Stands in for a boot waiting on its tool: each job enters and blocks
// until the test opens the gate.
class Gate {
public:
  void enterAndWait() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool waitForEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, hangGuard, [&] { return entered_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

} // namespace

// More blocked device actions than the snapshot pool has threads: they all
// wait at once, and a snapshot still runs meanwhile.
TEST(ThreadPools, BlockedDeviceActionsLeaveSnapshotsFree) {
  qt::ThreadPools pools;
  auto gate = std::make_shared<Gate>();
  constexpr int boots = 12;
  for (int i = 0; i < boots; ++i)
    pools.run(app::Priority::deviceAction, [gate] { gate->enterAndWait(); });
  EXPECT_TRUE(gate->waitForEntered(boots));

  auto snapshot = std::make_shared<std::promise<void>>();
  auto taken = snapshot->get_future();
  pools.run(app::Priority::userInitiated, [snapshot] { snapshot->set_value(); });
  EXPECT_EQ(taken.wait_for(hangGuard), std::future_status::ready);

  gate->open();
  pools.waitForDone();
}

// Quitting does not wait for a boot still waiting on its tool.
TEST(ThreadPools, QuittingLeavesABlockedActionBehind) {
  auto gate = std::make_shared<Gate>();
  auto pools = std::make_unique<qt::ThreadPools>();
  pools->run(app::Priority::deviceAction, [gate] { gate->enterAndWait(); });
  ASSERT_TRUE(gate->waitForEntered(1));

  // Opens the gate after the hang guard, so a destructor that waits ends.
  std::promise<void> destroyed;
  std::atomic<bool> forced{false};
  std::thread watchdog([&, done = destroyed.get_future()] {
    if (done.wait_for(hangGuard) != std::future_status::ready) {
      forced = true;
      gate->open();
    }
  });
  pools.reset();
  destroyed.set_value();
  watchdog.join();
  EXPECT_FALSE(forced.load());
  gate->open();
}

TEST(TrayStatusItem, AHandlerMayReplaceTheMenuItRunsFrom) {
  qt::TrayStatusItem item;
  int opened = 0, closed = 0;
  item.setMenuCallbacks([&] { ++opened; }, [&] { ++closed; });

  // The handler owns state through its captures; it replaces the menu,
  // lets deferred deletions run (as an alert's event loop would) and then
  // still uses its captures. Freed too early, this reads freed memory.
  std::string seen;
  int rebuilds = 0;
  std::function<void()> rebuild;
  rebuild = [&] {
    auto menu = std::make_shared<app::Menu>();
    auto text = std::make_shared<std::string>("still here"); // held by the handler alone
    menu->items.push_back(app::MenuItem::actionItem("rebuild", [&, text] {
      ++rebuilds;
      rebuild();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      seen = *text;
    }));
    item.setMenu(menu);
  };
  rebuild();

  for (int round = 0; round < 3; ++round) {
    QPointer<QMenu> menu = item.menu();
    ASSERT_TRUE(menu);
    // Chosen with the mouse, so the menu's own code runs around the handler.
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    const QPoint at = menu->actionGeometry(menu->actions().at(0)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
    QCoreApplication::sendEvent(menu, &release);
    // The handler runs once the menu is done with the click.
    EXPECT_TRUE(spinUntil([&] { return rebuilds == round + 1; }));
    EXPECT_EQ(seen, "still here");
    seen.clear();
    EXPECT_NE(item.menu(), menu.data());
    // Once the handler has returned, the replaced menu goes.
    EXPECT_TRUE(spinUntil([&] { return menu.isNull(); }));
  }
  EXPECT_EQ(rebuilds, 3);
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(closed, 3);
}

TEST(TrayStatusItem, ShowsIconAndToolTip) {
  qt::TrayStatusItem item;
  item.setIcon(3);
  item.setToolTip("Pallimo");
  EXPECT_FALSE(item.trayIcon().icon().isNull());
  EXPECT_EQ(item.trayIcon().toolTip(), "Pallimo");
}

TEST(TrayStatusItem, GivesItsDescriptionToTheTrayIconsWindow) {
  qt::TrayStatusItem item;
  item.setToolTip("起動中の端末 12 台");
  // In an X11 tray Qt shows the icon through a window of its own by this
  // name; the offscreen platform makes none, so these stand in for it.
  auto trayWindow = [] {
    auto window = std::make_unique<QWidget>();
    window->setObjectName("QSystemTrayIconSys");
    window->ensurePolished();
    return window;
  };
  auto shown = trayWindow();
  EXPECT_EQ(shown->windowTitle(), "Pallimo");
  EXPECT_EQ(shown->accessibleName(), "Pallimo");

  item.setIcon(12);
  EXPECT_EQ(shown->windowTitle(), "Pallimo 起動中 12 台");
  EXPECT_EQ(shown->accessibleName(), "Pallimo 起動中 12 台");
  auto remade = trayWindow(); // after the tray restarted
  EXPECT_EQ(remade->windowTitle(), "Pallimo 起動中 12 台");
  EXPECT_EQ(item.trayIcon().toolTip(), "起動中の端末 12 台") << "the tooltip is its own text";

  item.setIcon(0);
  EXPECT_EQ(remade->accessibleName(), "Pallimo");
  QWidget other;
  other.ensurePolished();
  EXPECT_EQ(other.windowTitle(), "") << "only the tray icon's window";
}

TEST(DesktopEntry, NamesTheApplicationWithoutSuffixingWindowTitles) {
  const QString before = QCoreApplication::applicationName();
  qt::nameApplication();
  EXPECT_EQ(QCoreApplication::applicationName(), "Pallimo");
  // Qt appends a display name, once one is set, to every window title it
  // gives the window manager. Until then the display name is the
  // application name, whatever that becomes.
  QCoreApplication::setApplicationName("probe");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "probe");
  QCoreApplication::setApplicationName(before);
}

namespace {

class UrlRecorder : public QObject {
  Q_OBJECT
public:
  QList<QUrl> urls;
public slots:
  void open(const QUrl &url) { urls << url; }
};

} // namespace

TEST(DesktopServices, OpensOnlyFolders) {
  TempDir root;
  writeFile(root / "file", "x");
  std::filesystem::create_directory(root / "folder");
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  qt::DesktopServices desktop;
  desktop.openFolder(root / "file");
  desktop.openFolder(root / "missing");
  desktop.openFolder("");
  desktop.openFolder(root / "folder");
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(recorder.urls.size(), 1);
  EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(QString::fromStdString(root / "folder")));
}

TEST(WidgetWindow, HidesOnCloseAndReportsOnlyTheUsersClose) {
  int userCloses = 0;
  qt::WidgetWindow window(std::make_unique<QWidget>(), [&] { ++userCloses; });
  window.show();
  EXPECT_TRUE(window.isVisible());
  window.close();
  EXPECT_FALSE(window.isVisible());
  spinUntil([] { return false; }, 50);
  EXPECT_EQ(userCloses, 0);

  window.show();
  QCloseEvent event;
  QCoreApplication::sendEvent(&window.widget(), &event); // as the window manager would
  window.widget().hide();
  EXPECT_TRUE(spinUntil([&] { return userCloses == 1; }));
}

#include "DesktopTests.moc"
