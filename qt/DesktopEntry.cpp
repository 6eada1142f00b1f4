// The module's way in: the executable calls korvelRunDesktop with the
// application object to run.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <QApplication>
#include <QTimer>

#include "app/DesktopEntry.hpp"
#include "qt/DesktopPlatform.hpp"

extern "C" __attribute__((visibility("default"))) int
korvelRunDesktop(int argc, char **argv, const korvel::app::DesktopStart *start) {
  try {
    QApplication application(argc, argv);
    // A tray application: no main window, and closing a window is no quit.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Pallimo"));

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
