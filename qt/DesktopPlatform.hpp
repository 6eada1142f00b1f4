#pragma once
// Every desktop service on Qt, wired into one app::Platform. Made after the
// QApplication and destroyed before it.
#include "app/Platform.hpp"
#include "app/SystemClock.hpp"
#include "qt/DesktopServices.hpp"
#include "qt/DesktopWindows.hpp"
#include "qt/EventScheduler.hpp"
#include "qt/MainThreadQueue.hpp"
#include "qt/MessageDialogs.hpp"
#include "qt/ThreadPools.hpp"
#include "qt/TrayStatusItem.hpp"

namespace korvel::qt {

struct DesktopPlatform {
  MainThreadQueue mainThread;
  ThreadPools background;
  app::SystemClock clock;
  EventScheduler scheduler;
  TrayStatusItem statusItem;
  MessageDialogs dialogs;
  DesktopServices desktop;
  DesktopWindows windows;
  app::Platform platform{mainThread, background, clock, scheduler, statusItem, dialogs, desktop, windows};
};

} // namespace korvel::qt
