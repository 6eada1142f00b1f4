#pragma once
// Fakes of every desktop interface, for driving the application logic in
// tests without a display: a main queue the test runs by hand, background
// work that waits until the test runs it, a clock the test sets, and
// recorders for the status item, alerts and the rest.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Platform.hpp"

namespace korvel::test {

class FakeMainThread : public app::MainThread {
public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs the tasks posted so far and those they post, until none is left.
  // Returns how many ran.
  int runPending() {
    int ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
          return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
      ++ran;
    }
  }
  size_t pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Background work is queued; the test runs it on its own thread with
// runNext()/runAll(), or sets runImmediately to run it inside run().
class FakeBackground : public app::Background {
public:
  struct Job {
    app::Priority priority;
    std::function<void()> work;
  };
  bool runImmediately = false;

  void run(app::Priority priority, std::function<void()> work) override {
    if (runImmediately) {
      work();
      return;
    }
    std::lock_guard lock(mutex_);
    jobs_.push_back({priority, std::move(work)});
  }
  bool runNext() {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty())
        return false;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.work();
    return true;
  }
  int runAll() {
    int ran = 0;
    while (runNext())
      ++ran;
    return ran;
  }
  size_t pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }
  std::vector<app::Priority> pendingPriorities() const {
    std::lock_guard lock(mutex_);
    std::vector<app::Priority> result;
    for (const auto &job : jobs_)
      result.push_back(job.priority);
    return result;
  }

private:
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
};

class FakeClock : public app::Clock {
public:
  std::chrono::system_clock::time_point time{std::chrono::seconds(1'800'000'000)};
  std::chrono::system_clock::time_point now() const override { return time; }
  void advance(std::chrono::milliseconds by) { time += by; }
};

class FakeScheduler : public app::Scheduler {
public:
  struct TimerEntry {
    std::chrono::milliseconds interval;
    std::function<void()> tick;
    bool alive = true;
  };
  struct WatchEntry {
    std::string path;
    std::function<void()> changed;
    bool alive = true;
  };
  bool refuseWatch = false;
  std::vector<std::shared_ptr<TimerEntry>> timers;
  std::vector<std::shared_ptr<WatchEntry>> watches;

  std::unique_ptr<app::Timer> repeatEvery(std::chrono::milliseconds interval,
                                          std::function<void()> tick) override {
    auto entry = std::make_shared<TimerEntry>(TimerEntry{interval, std::move(tick)});
    timers.push_back(entry);
    return std::make_unique<Handle<app::Timer, TimerEntry>>(entry);
  }
  std::unique_ptr<app::DirectoryWatch> watchDirectory(const std::string &path,
                                                      std::function<void()> changed) override {
    if (refuseWatch)
      return nullptr;
    auto entry = std::make_shared<WatchEntry>(WatchEntry{path, std::move(changed)});
    watches.push_back(entry);
    return std::make_unique<Handle<app::DirectoryWatch, WatchEntry>>(entry);
  }
  // Fires every live timer once.
  void tick() {
    for (auto &t : std::vector(timers))
      if (t->alive)
        t->tick();
  }
  // Reports a change in every live watched directory.
  void fireWatch() {
    for (auto &w : std::vector(watches))
      if (w->alive)
        w->changed();
  }

private:
  template <class Base, class Entry> struct Handle : Base {
    explicit Handle(std::shared_ptr<Entry> e) : entry(std::move(e)) {}
    ~Handle() override { entry->alive = false; }
    std::shared_ptr<Entry> entry;
  };
};

class FakeStatusItem : public app::StatusItem {
public:
  std::vector<int> icons; // every count set, in order
  std::string toolTip;
  std::shared_ptr<const app::Menu> menu;
  int menuSets = 0;
  std::function<void()> willOpen, didClose;

  void setIcon(int bootedCount) override { icons.push_back(bootedCount); }
  void setToolTip(const std::string &text) override { toolTip = text; }
  void setMenu(std::shared_ptr<const app::Menu> m) override {
    menu = std::move(m);
    ++menuSets;
  }
  void setMenuCallbacks(std::function<void()> open, std::function<void()> close) override {
    willOpen = std::move(open);
    didClose = std::move(close);
  }
  void open() {
    if (willOpen)
      willOpen();
  }
  void close() {
    if (didClose)
      didClose();
  }
};

class FakeDialogs : public app::Dialogs {
public:
  struct Confirmation {
    std::string message, detail, button;
  };
  std::vector<Confirmation> confirmations;
  std::vector<std::string> alerts;
  bool answer = true; // what confirm() answers

  bool confirm(const std::string &message, const std::string &detail,
               const std::string &actionButton) override {
    confirmations.push_back({message, detail, actionButton});
    return answer;
  }
  void alert(const std::string &message) override { alerts.push_back(message); }
};

class FakeDesktop : public app::Desktop {
public:
  std::vector<std::string> clipboard; // every text copied, in order
  std::vector<std::string> openedFolders;
  int activations = 0;
  int quits = 0;

  void copyToClipboard(const std::string &text) override { clipboard.push_back(text); }
  void openFolder(const std::string &path) override { openedFolders.push_back(path); }
  void activate() override { ++activations; }
  void quit() override { ++quits; }
};

class FakeWindowView : public app::WindowView {
public:
  explicit FakeWindowView(std::shared_ptr<int> shows) : shows_(std::move(shows)) {}
  void show() override {
    visible_ = true;
    ++*shows_;
  }
  bool isVisible() const override { return visible_; }
  void close() override { visible_ = false; }

private:
  std::shared_ptr<int> shows_;
  bool visible_ = false;
};

class FakeWindows : public app::WindowFactory {
public:
  // How many windows of each kind were made, and how often they were shown.
  int historyMade = 0, storageMade = 0, poolMade = 0;
  std::shared_ptr<int> historyShows = std::make_shared<int>(0);
  std::shared_ptr<int> storageShows = std::make_shared<int>(0);
  std::shared_ptr<int> poolShows = std::make_shared<int>(0);
  std::function<void()> poolClosed;            // the last pool window's close callback
  app::PoolSettingsModel *poolModel = nullptr; // the last pool window's state

  std::unique_ptr<app::WindowView> historyWindow(app::LeaseHistoryModel &) override {
    ++historyMade;
    return std::make_unique<FakeWindowView>(historyShows);
  }
  std::unique_ptr<app::WindowView> storageWindow(app::StorageDashboard &) override {
    ++storageMade;
    return std::make_unique<FakeWindowView>(storageShows);
  }
  std::unique_ptr<app::WindowView> poolSettingsWindow(app::PoolSettingsModel &model,
                                                      std::function<void()> closed) override {
    ++poolMade;
    poolModel = &model;
    poolClosed = std::move(closed);
    return std::make_unique<FakeWindowView>(poolShows);
  }
};

// One of each fake, wired into an app::Platform.
struct FakePlatform {
  FakeMainThread mainThread;
  FakeBackground background;
  FakeClock clock;
  FakeScheduler scheduler;
  FakeStatusItem statusItem;
  FakeDialogs dialogs;
  FakeDesktop desktop;
  FakeWindows windows;
  app::Platform platform{mainThread, background, clock,   scheduler,
                         statusItem, dialogs,    desktop, windows};

  // Runs background jobs and main-thread tasks until both are idle.
  void settle() {
    while (background.runAll() + mainThread.runPending() > 0) {
    }
  }
};

} // namespace korvel::test
