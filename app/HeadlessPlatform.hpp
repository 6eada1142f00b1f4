/*
 * Implements every platform interface on one object and builds a Platform whose eight references
 * all point back at it. confirm always answers false, so any action that asks first stops there,
 * while a free device's boot, which does not ask, reaches run and is dropped. Timers, directory
 * watches and windows come back null, so anything driven by them never fires or appears. Only
 * now() does real work, reading the system clock.
 */
#pragma once
// A desktop that does nothing, for building the menu without a display
// ("--print-menu"): no status item, no timers, no windows, no alerts. Work
// handed to it is dropped, never run.
#include "app/Platform.hpp"

namespace korvel::app {

class HeadlessPlatform : public MainThread,
                         public Background,
                         public Clock,
                         public Scheduler,
                         public StatusItem,
                         public Dialogs,
                         public Desktop,
                         public WindowFactory {
public:
  HeadlessPlatform() = default;
  // Copying is deleted because platform_ holds references to this object, and a copy would point
  // at the original.
  HeadlessPlatform(const HeadlessPlatform &) = delete;
  HeadlessPlatform &operator=(const HeadlessPlatform &) = delete;

  Platform &platform() { return platform_; }

  void post(std::function<void()>) override {}
  void run(Priority, std::function<void()>) override {}
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::unique_ptr<Timer> repeatEvery(std::chrono::milliseconds, std::function<void()>) override {
    return nullptr;
  }
  std::unique_ptr<DirectoryWatch> watchDirectory(const std::string &, std::function<void()>) override {
    return nullptr;
  }
  void setIcon(int) override {}
  void setToolTip(const std::string &) override {}
  void setMenu(std::shared_ptr<const Menu>) override {}
  void setMenuCallbacks(std::function<void()>, std::function<void()>) override {}
  // Reports the dialog as cancelled, so nothing is acted on.
  bool confirm(const std::string &, const std::string &, const std::string &) override { return false; }
  void alert(const std::string &) override {}
  void copyToClipboard(const std::string &) override {}
  void openFolder(const std::string &) override {}
  void activate() override {}
  void quit() override {}
  std::unique_ptr<WindowView> historyWindow(LeaseHistoryModel &) override { return nullptr; }
  std::unique_ptr<WindowView> storageWindow(StorageDashboard &) override { return nullptr; }
  std::unique_ptr<WindowView> poolSettingsWindow(PoolSettingsModel &, std::function<void()>) override {
    return nullptr;
  }

private:
  // Each *this converts to a different base reference. The bases exist before this member is
  // built, so the references are valid.
  Platform platform_{*this, *this, *this, *this, *this, *this, *this, *this};
};

} // namespace korvel::app
