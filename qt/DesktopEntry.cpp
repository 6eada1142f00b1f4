// The module's way in: the executable calls korvelRunDesktop with the
// application object to run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/DesktopEntry.hpp"
#include "qt/DesktopPlatform.hpp"

#include <xcb/xcb.h>

namespace {

// The toolkit ends the process with abort() when the X server named by
// DISPLAY does not answer; ask first and fail with a plain line instead.
// Only where the X platform will be used: no other platform was chosen and
// there is no Wayland display.
bool xServerUnreachable() {
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  const char *display = std::getenv("DISPLAY");
  if ((platform && platform[0] && std::strncmp(platform, "xcb", 3) != 0) || (wayland && wayland[0]) ||
      !display || !display[0])
    return false;
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  return failed;
}

} // namespace

void korvel::qt::nameApplication() { QCoreApplication::setApplicationName(QStringLiteral("Pallimo")); }

extern "C" __attribute__((visibility("default"))) int
korvelRunDesktop(int argc, char **argv, const korvel::app::DesktopStart *start) {
  if (xServerUnreachable()) {
    std::fprintf(stderr, "korvel: cannot reach the X display %s to show the menu-bar application on\n",
                 std::getenv("DISPLAY"));
    return 1;
  }
  try {
    QApplication application(argc, argv);
    // A tray application: no main window, and closing a window is no quit.
    QApplication::setQuitOnLastWindowClosed(false);
    korvel::qt::nameApplication();

    auto desktop = std::make_unique<korvel::qt::DesktopPlatform>();
    std::unique_ptr<korvel::app::Application> app = start->makeApplication(desktop->platform);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application,
                     [&app] { app->willTerminate(); });
    // Started from the running loop, then shown with what start() set.
    QTimer::singleShot(0, &application, [&app, &desktop] {
      app->start();
      desktop->statusItem.show();
    });
    const int status = QApplication::exec();
    app.reset(); // before the desktop it holds references to
    desktop.reset();
    return status;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "korvel: %s\n", error.what());
    return 1;
  }
}
