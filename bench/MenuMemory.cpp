// Heap in use while the tray's menu is rebuilt again and again through the
// real Qt desktop, one lease changing before each rebuild, as a running
// application sees when agents claim and release devices. A figure that
// keeps growing with the count is memory kept per rebuild.
//
// Offscreen (the default) there is no tray, so the tray icon is never drawn;
// run it on an X display with a system tray (Xvfb and trayer) to include it.
// With "--open" the menu is shown and closed after each rebuild, so its
// icons are drawn too.
// Usage: korvel-bench-menu-memory [rebuilds, default 1500] [--open]
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>

#include "bench/MenuScene.hpp"
#include "qt/DesktopPlatform.hpp"

using namespace korvel;

namespace {

long residentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

void spin(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (timer.elapsed() < milliseconds);
}

} // namespace

int main(int argc, char **argv) {
  const int rebuilds = argc > 1 ? std::atoi(argv[1]) : 1500;
  const bool open = argc > 2 && std::string(argv[2]) == "--open";
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  bench::Scene scene;
  qt::DesktopPlatform desktop;
  app::MenuController controller(desktop.platform, bench::LoadedMenu::services(scene));
  controller.start();
  desktop.statusItem.show();

  std::vector<std::string> owners;
  for (const auto &row : scene.snapshot.others)
    if (row.owner)
      owners.push_back(row.owner->path);

  for (int i = 0; i <= rebuilds; ++i) {
    // One lease moves to another owner, so the menu is rebuilt.
    auto &row = scene.snapshot.others[std::size_t(i) % scene.snapshot.others.size()];
    row.owner = Owner(owners[std::size_t(i) % owners.size()] + (i % 2 ? "" : "-b"));
    controller.refresh();
    QElapsedTimer waited;
    waited.start();
    while ((controller.refreshing() || controller.measuringDisk()) && waited.elapsed() < 10000)
      spin(1);
    spin(1);
    if (open && desktop.statusItem.menu()) {
      QMenu &menu = *desktop.statusItem.menu();
      menu.popup(QPoint(0, 0));
      spin(5);
      menu.hide();
      spin(1);
    }
    if (i % 250 == 0) {
      const struct mallinfo2 info = mallinfo2();
      std::printf("%5d rebuilds: heap in use %7.2f MB, resident %7.2f MB, live widgets %zu\n", i,
                  double(info.uordblks) / 1e6, double(residentKilobytes()) / 1e3,
                  std::size_t(QApplication::allWidgets().size()));
      std::fflush(stdout);
    }
  }
  return 0;
}
