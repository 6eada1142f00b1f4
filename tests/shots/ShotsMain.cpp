// korvel-shots: renders the desktop's pieces for people to look at.
//
//   korvel-shots OUTDIR [SCENE...]     saves the named scenes (all without names)
//   korvel-shots --list                prints the scene names
//   korvel-shots --tray COUNT [--dark] runs the tray icon with COUNT booted
//                                      devices until terminated (the dark
//                                      palette draws it for a dark panel)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "app/DesktopEntry.hpp"
#include "tests/shots/ScenePalette.hpp"
#include "tests/shots/Scenes.hpp"

namespace korvel::shots {

// A function-local static, so the Registration objects in other files can add scenes during static
// initialization in any order.
std::vector<Scene> &scenes() {
  static std::vector<Scene> all;
  return all;
}

// Pumps events in slices of at most 20 ms until the time has passed, with no exec() loop running.
void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void saveWidget(QWidget &widget, const std::string &outDir, const std::string &name) {
  widget.show();
  settle();
  const std::string path = outDir + "/" + name + ".png";
  // A failed save is reported on stderr but does not change the exit status.
  if (!widget.grab().save(QString::fromStdString(path)))
    std::fprintf(stderr, "korvel-shots: cannot write %s\n", path.c_str());
  else
    std::printf("%s\n", path.c_str());
}

} // namespace korvel::shots

namespace {

using namespace korvel;

// The tray icon alone: a fixed count, a tooltip and a menu to quit.
class FixedCountApplication : public app::Application {
public:
  // Keeps a reference to platform, so the platform must outlive this application.
  FixedCountApplication(app::Platform &platform, int count) : platform_(platform), count_(count) {}
  void start() override {
    platform_.statusItem.setIcon(count_);
    platform_.statusItem.setToolTip("Pallimo");
    auto menu = std::make_shared<app::Menu>();
    // The menu's one item quits the desktop loop.
    menu->items.push_back(app::MenuItem::actionItem("終了", [this] { platform_.desktop.quit(); }));
    platform_.statusItem.setMenu(menu);
  }
  void willTerminate() override {}

private:
  app::Platform &platform_;
  int count_;
};

int runTray(int argc, char **argv, int count, bool dark) {
  // The factory korvelRunDesktop calls with its platform. With --dark it switches the palette
  // before the application is made.
  app::DesktopStart start{[count, dark](app::Platform &platform) -> std::unique_ptr<app::Application> {
    if (dark)
      QApplication::setPalette(shots::darkPalette());
    return std::make_unique<FixedCountApplication>(platform, count);
  }};
  return korvelRunDesktop(argc, argv, &start);
}

int runScenes(int argc, char **argv, const std::string &outDir, std::vector<std::string> wanted) {
  QApplication application(argc, argv);
  // Scenes show and hide many windows, and none of them should ever make the application quit.
  QApplication::setQuitOnLastWindowClosed(false);
  // Unknown names are reported and the known ones still run. The exit status is 1 if any name was
  // unknown.
  int missing = 0;
  for (const auto &name : wanted)
    if (std::none_of(shots::scenes().begin(), shots::scenes().end(),
                     [&](const shots::Scene &scene) { return scene.name == name; })) {
      std::fprintf(stderr, "korvel-shots: no scene %s\n", name.c_str());
      ++missing;
    }
  // Scenes run in registration order, not in the order they were asked for.
  for (const auto &scene : shots::scenes())
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), scene.name) != wanted.end())
      scene.run(outDir);
  return missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto &scene : shots::scenes())
      std::printf("%s\n", scene.name.c_str());
    return 0;
  }
  // A count that is not a number becomes 0 through atoi. --dark counts only as the argument right
  // after the count.
  if (!args.empty() && args[0] == "--tray" && args.size() >= 2)
    return runTray(argc, argv, std::atoi(args[1].c_str()), args.size() > 2 && args[2] == "--dark");
  if (args.empty() || args[0].starts_with("-")) {
    std::fprintf(stderr, "usage: korvel-shots OUTDIR [SCENE...] | --list | --tray COUNT [--dark]\n");
    // Exit status 64 marks a usage error.
    return 64;
  }
  return runScenes(argc, argv, args[0], {args.begin() + 1, args.end()});
}
