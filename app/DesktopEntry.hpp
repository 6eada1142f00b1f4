#pragma once
// The seam between the executable and the desktop module. The executable
// decides what application object runs; the module brings up the desktop,
// makes the object with the desktop's Platform and runs the event loop.
#include <functional>
#include <memory>

#include "app/Platform.hpp"

namespace korvel::app {

struct DesktopStart {
  // Called once on the main thread when the desktop is up; the object lives
  // until the event loop ends.
  std::function<std::unique_ptr<Application>(Platform &)> makeApplication;
};

// The file name of the module and of its one exported function.
inline constexpr const char *desktopModuleName = "korvel-qt.so";
inline constexpr const char *desktopEntryName = "korvelRunDesktop";

} // namespace korvel::app

// Exported by the module: runs the desktop until the application quits and
// returns the process's exit status.
extern "C" int korvelRunDesktop(int argc, char **argv, const korvel::app::DesktopStart *start);
using KorvelRunDesktop = int (*)(int, char **, const korvel::app::DesktopStart *);
