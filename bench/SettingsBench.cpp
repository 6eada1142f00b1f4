// The shared-device settings window with many configured names: how long the
// main thread is busy opening it (model loaded, widgets built, laid out and
// painted once), on a tick of one box, and on unticking a missing device's
// row, which takes the row out and lays the list out again. Run on the
// offscreen platform; the figure is wall time on the main thread, which is
// what freezes the window.
// Usage: korvel-bench-settings [names...]   (default 300 1000 3000)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>

#include "app/PoolSettingsModel.hpp"
#include "bench/ScratchFolder.hpp"
#include "core/PrivateState.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "qt/SettingsDeviceList.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;
using Devices::Pool;

namespace {

// Half the names are discovered (each allowed in two pools, so its row has a
// pull-down), the other half configured but missing.
struct Scene {
  bench::ScratchFolder scratch;
  std::string dir = scratch.state();
  PoolInventory inventory;

  explicit Scene(int names) {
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
};

double millis(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Every row of the list, top to bottom.
std::vector<app::PoolSettingsRow> listedRows(const app::PoolSettingsModel &model) {
  std::vector<app::PoolSettingsRow> rows;
  for (const auto &section : model.sections())
    rows.insert(rows.end(), section.rows.begin(), section.rows.end());
  return rows;
}

// The row nearest to place (0 the top, 1 the end) among those that are or
// are not missing, as its index in the list.
std::size_t rowNear(const std::vector<app::PoolSettingsRow> &rows, double place, bool missing) {
  const double target = place * double(rows.size() - 1);
  std::size_t best = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].missing == missing && rows[i].tickEnabled &&
        (best == rows.size() || std::abs(double(i) - target) < std::abs(double(best) - target)))
      best = i;
  if (best == rows.size()) {
    std::fprintf(stderr, "korvel-bench-settings: no row to tick\n");
    std::exit(1);
  }
  return best;
}

// Scrolls the row at index into view and returns its tick box. The list
// makes widgets only for the rows in view, so a box found any other way may
// belong to a row out of view or to a hidden spare widget.
QCheckBox *showRow(qt::SettingsDeviceList &list, const std::vector<app::PoolSettingsRow> &rows,
                   std::size_t index) {
  list.scrollTo(index);
  QWidget *viewport = list.viewport();
  const QString name = QString::fromStdString(rows.at(index).name);
  for (QWidget *row : viewport->findChildren<QWidget *>("deviceRow", Qt::FindDirectChildrenOnly))
    if (row->isVisible() && row->findChild<QLabel *>("name")->text() == name &&
        viewport->rect().contains(row->geometry()))
      return row->findChild<QCheckBox *>("tick");
  std::fprintf(stderr, "korvel-bench-settings: row %zu never came into view\n", index);
  std::exit(1);
}

struct Times {
  std::vector<double> all;
  double mean() const {
    double sum = 0;
    for (double t : all)
      sum += t;
    return sum / double(all.size());
  }
  double worst() const { return *std::max_element(all.begin(), all.end()); }
};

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
  auto *list = window.findChild<qt::SettingsDeviceList *>();

  // A click on a box in view, until the window has taken it in and drawn it.
  auto clickTimed = [&](QCheckBox *box) {
    QApplication::processEvents(); // what scrolling there left to draw
    timer.restart();
    box->click();
    desk.settle();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return millis(timer);
  };

  // Ticks of discovered devices' rows near the top, the middle and the end,
  // each off and on.
  const double places[] = {0.0, 0.5, 0.95};
  Times ticks;
  for (double place : places) {
    const auto rows = listedRows(model);
    const std::size_t index = rowNear(rows, place, false);
    for (int round = 0; round < 2; ++round) {
      const bool before = listedRows(model).at(index).ticked;
      ticks.all.push_back(clickTimed(showRow(*list, rows, index)));
      if (listedRows(model).at(index).ticked == before) {
        std::fprintf(stderr, "korvel-bench-settings: the click did not tick row %zu\n", index);
        std::exit(1);
      }
    }
  }
  // Missing devices' rows unticked near the top, the middle and the end:
  // each row goes, and every row below it moves up.
  Times removals;
  for (double place : places) {
    const auto rows = listedRows(model);
    removals.all.push_back(clickTimed(showRow(*list, rows, rowNear(rows, place, true))));
    if (listedRows(model).size() != rows.size() - 1) {
      std::fprintf(stderr, "korvel-bench-settings: unticking a missing device kept its row\n");
      std::exit(1);
    }
  }

  // Narrower to the minimum width and back: every name measured again.
  timer.restart();
  for (int width : {560, 696}) {
    window.resize(width, 524);
    QApplication::processEvents();
  }
  const double resize = millis(timer) / 2;
  std::printf("%5d names: open %7.1f ms   tick mean %5.1f, worst %5.1f ms   "
              "missing row out mean %6.1f, worst %6.1f ms   resize %6.1f ms\n",
              names, open, ticks.mean(), ticks.worst(), removals.mean(), removals.worst(), resize);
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
