// The shared-device settings window with many configured names: how long the
// main thread is busy opening it (model loaded, widgets built, laid out and
// painted once) and on a tick of one box. Run on the offscreen platform; the
// figure is wall time on the main thread, which is what freezes the window.
// Usage: korvel-bench-settings [names...]   (default 300 1000 3000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>

#include <unistd.h>

#include "app/PoolSettingsModel.hpp"
#include "core/PrivateState.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;
using Devices::Pool;

namespace {

// Half the names are discovered (each allowed in two pools, so its row has a
// pull-down), the other half configured but missing.
struct Scene {
  std::string dir;
  PoolInventory inventory;

  explicit Scene(int names) {
    char pattern[] = "/tmp/korvel-settings-bench-XXXXXX";
    dir = mkdtemp(pattern);
    PrivateState::prepareDirectory(dir);
    std::string ios, android;
    for (int i = 0; i < names; ++i) {
      const bool isIOS = i % 4 != 3;
      std::string name = isIOS ? "Team iPhone " + std::to_string(i)
                               : "Pixel_Tablet_API_35_Google_Play_arm64_v8a_" + std::to_string(i);
      std::string &list = isIOS ? ios : android;
      list += (list.empty() ? "\"" : ",\"") + name + "\"";
      if (i % 2 == 0)
        inventory.choices.push_back(PoolInventory::Choice{name, isIOS ? DeviceKind::ios : DeviceKind::android,
                                                          isIOS ? Pool::ios : Pool::android, std::nullopt});
    }
    inventory.iosAvailable = inventory.androidAvailable = true;
    std::ofstream(dir + "/config.json")
        << R"({"sharedPools":{"ios":[)" << ios << R"(],"android":[)" << android << "]}}";
    std::filesystem::permissions(dir + "/config.json",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  ~Scene() { std::filesystem::remove_all(dir); }
};

double millis(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

void run(int names) {
  Scene scene(names);
  test::FakePlatform desk;
  const PoolInventory inventory = scene.inventory;
  app::PoolSettingsModel model(
      scene.dir, desk.mainThread, desk.background, desk.desktop, [] {}, [] {},
      [inventory](const std::string &) { return inventory; });

  QElapsedTimer timer;
  timer.start();
  qt::PoolSettingsWidget window(model);
  window.show();
  model.reload();
  desk.settle();
  QApplication::processEvents();
  const double open = millis(timer);

  // Ticks of rows near the top, the middle and the end, each off and on.
  std::vector<double> ticks;
  for (double place : {0.0, 0.5, 0.95}) {
    for (int round = 0; round < 2; ++round) {
      const auto boxes = window.findChildren<QCheckBox *>();
      QCheckBox *box = boxes.at(qsizetype(place * double(boxes.size() - 1)));
      timer.restart();
      box->click();
      desk.settle();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      ticks.push_back(millis(timer));
    }
  }
  double worst = 0, sum = 0;
  for (double t : ticks) {
    worst = std::max(worst, t);
    sum += t;
  }
  // Narrower to the minimum width and back: every name measured again.
  timer.restart();
  for (int width : {560, 696}) {
    window.resize(width, 524);
    QApplication::processEvents();
  }
  const double resize = millis(timer) / 2;
  std::printf("%5d names: open %8.1f ms   tick mean %8.1f ms, worst %8.1f ms   resize %8.1f ms\n", names,
              open, sum / double(ticks.size()), worst, resize);
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty())
    sizes = {300, 1000, 3000};
  run(10); // fonts and styles load on the first window of the process
  for (int names : sizes)
    run(names);
  return 0;
}
