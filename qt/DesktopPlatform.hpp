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

// Names the application "Pallimo" once its QApplication exists. Windows with
// no title of their own (the alerts, the tray icon's window) and the tray's
// desktop item take this name. It is not set as the display name: Qt would
// append that to every window title ("最近の予約履歴 — Pallimo").
void nameApplication();

struct DesktopPlatform {
  MainThreadQueue mainThread;
  ThreadPools background;
  app::SystemClock clock;
  EventScheduler scheduler;
  TrayStatusItem statusItem;
  MessageDialogs dialogs;
  DesktopServices desktop;
  DesktopWindows windows;
  // Work left running at quit posts through this after the queue is gone.
  app::Platform platform{
      mainThread.lastingPoster(), background, clock, scheduler, statusItem, dialogs, desktop, windows};
};

} // namespace korvel::qt
