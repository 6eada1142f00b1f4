#pragma once
// What the menu-bar application needs from a desktop, and nothing more. The
// application logic in app/ calls these; qt/ implements them on Qt 6 and the
// tests fake them (tests/app/FakePlatform.hpp). No toolkit type appears here:
// images are symbol names, windows are opaque views, menus are plain trees.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel::app {

// ---------------------------------------------------------------------------
// The menu model: a plain tree the application fills and the desktop renders.

struct Menu;

struct MenuItem {
  enum class Kind {
    plain,     // a normal item; actionable when it has a handler and is enabled
    header,    // a section header: visible text, never clickable
    separator, // a line; its title is empty
  };
  Kind kind = Kind::plain;
  std::string title; // shown literally: no mnemonics, no markup
  bool enabled = true;
  bool checked = false;
  std::string image;             // symbol name ("iphone", "gearshape", …); empty for none
  std::function<void()> handler; // what choosing the item does; empty for none
  std::shared_ptr<Menu> submenu; // null for none

  static MenuItem separatorItem();
  static MenuItem headerItem(std::string title);
  // A disabled item without action ("読み込み中…", "⚠︎ …").
  static MenuItem disabledItem(std::string title);
  // An enabled item that runs handler when chosen.
  static MenuItem actionItem(std::string title, std::function<void()> handler);
};

struct Menu {
  std::vector<MenuItem> items;
};

// ---------------------------------------------------------------------------
// Threads and time.

// Runs tasks on the main (UI) thread, in order. Safe to call from any thread.
struct MainThread {
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> task) = 0;
};

enum class Priority {
  userInitiated, // snapshots and the settings window's device discovery
  // Boots, stops and lease changes chosen in the menu: as urgent as
  // userInitiated, but a boot may wait minutes for its tool.
  deviceAction,
  utility, // disk measurement, history loading, the storage check
};

// Runs work off the main thread. The work posts its result back through
// MainThread itself; it must hold copies, never references to UI state.
// Work never waits behind work of another priority, and device actions
// start at once beside each other, so a slow boot delays no snapshot.
struct Background {
  virtual ~Background() = default;
  virtual void run(Priority priority, std::function<void()> work) = 0;
};

struct Clock {
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// A repeating timer; stops when destroyed.
struct Timer {
  virtual ~Timer() = default;
};

// A watcher of one directory's entries; stops when destroyed.
struct DirectoryWatch {
  virtual ~DirectoryWatch() = default;
};

struct Scheduler {
  virtual ~Scheduler() = default;
  // Calls tick on the main thread every interval, first after one interval.
  virtual std::unique_ptr<Timer> repeatEvery(std::chrono::milliseconds interval,
                                             std::function<void()> tick) = 0;
  // Calls changed on the main thread when an entry of the directory is
  // created, removed or replaced (also by an atomic rename). Null when the
  // directory cannot be watched.
  virtual std::unique_ptr<DirectoryWatch> watchDirectory(const std::string &path,
                                                         std::function<void()> changed) = 0;
};

// ---------------------------------------------------------------------------
// The status item, alerts and the rest of the desktop.

struct StatusItem {
  virtual ~StatusItem() = default;
  // The phone icon with bootedCount drawn in its screen (none for 0 or less).
  virtual void setIcon(int bootedCount) = 0;
  virtual void setToolTip(const std::string &text) = 0;
  // Replaces the whole menu. Items of the previous menu may still be
  // running their handler; the desktop keeps them alive until it returns.
  virtual void setMenu(std::shared_ptr<const Menu> menu) = 0;
  // Called on the main thread when the menu opens and after it closed.
  virtual void setMenuCallbacks(std::function<void()> willOpen, std::function<void()> didClose) = 0;
};

// Modal alerts. Every text is plain text, never markup.
struct Dialogs {
  virtual ~Dialogs() = default;
  // Two buttons: actionButton first, "キャンセル" second. True when the
  // first was chosen.
  virtual bool confirm(const std::string &message, const std::string &detail,
                       const std::string &actionButton) = 0;
  // One button "OK".
  virtual void alert(const std::string &message) = 0;
};

struct Desktop {
  virtual ~Desktop() = default;
  virtual void copyToClipboard(const std::string &text) = 0;
  // Opens the folder in the file manager; does nothing unless path is a directory.
  virtual void openFolder(const std::string &path) = 0;
  // Brings the application to the front, ignoring other applications.
  virtual void activate() = 0;
  virtual void quit() = 0;
};

// ---------------------------------------------------------------------------
// Windows. The application owns the models; the desktop builds a view of one.

class LeaseHistoryModel;
class StorageDashboard;
class PoolSettingsModel;

struct WindowView {
  virtual ~WindowView() = default;
  // Shows the window (centred the first time), brings it to the front and
  // activates the application.
  virtual void show() = 0;
  virtual bool isVisible() const = 0;
  // Hides the window; the view stays and can be shown again.
  virtual void close() = 0;
};

struct WindowFactory {
  virtual ~WindowFactory() = default;
  virtual std::unique_ptr<WindowView> historyWindow(LeaseHistoryModel &model) = 0;
  virtual std::unique_ptr<WindowView> storageWindow(StorageDashboard &model) = 0;
  // closed is called on the main thread after the user closed the window.
  virtual std::unique_ptr<WindowView> poolSettingsWindow(PoolSettingsModel &model,
                                                         std::function<void()> closed) = 0;
};

// Everything the application gets from its desktop, by reference; the
// desktop outlives the application object.
struct Platform {
  MainThread &mainThread;
  Background &background;
  Clock &clock;
  Scheduler &scheduler;
  StatusItem &statusItem;
  Dialogs &dialogs;
  Desktop &desktop;
  WindowFactory &windows;
};

// The application object the desktop runs: created once the desktop is up,
// started on the main thread, told before the process ends.
class Application {
public:
  virtual ~Application() = default;
  virtual void start() = 0;
  virtual void willTerminate() = 0;
};

} // namespace korvel::app
