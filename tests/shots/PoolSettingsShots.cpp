// Scenes of the shared-device settings window: a mixed inventory (pooled,
// unpooled with a note, a missing device, an unavailable simulator list) in
// light and dark, with a save error, and the loading and configuration-error
// states; and long names without spaces and a right-to-left name at the
// default and the minimum size.
#include <filesystem>
#include <fstream>

#include <QScrollBar>

#include "app/PoolSettingsModel.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "qt/SettingsDeviceList.hpp"
#include "tests/shots/ScenePalette.hpp"
#include "tests/shots/SceneState.hpp"
#include "tests/shots/Scenes.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;
using Devices::Pool;

namespace {

// The state picks the config written and the steps scene takes: saveError breaks saving
// afterwards, loading skips settling, configError writes unparsable JSON, and longNames uses the
// long-name config and inventory.
enum class State { mixed, saveError, loading, configError, longNames };

// Pooled devices plus two unpooled ones, each carrying a note. Its final flag is false, unlike
// longNamesInventory's.
PoolInventory mixedInventory() {
  using Choice = PoolInventory::Choice;
  return PoolInventory{{Choice{"Dev iPhone 1", DeviceKind::ios, Pool::ios, std::nullopt},
                        Choice{"Dev iPhone Duo", DeviceKind::ios, Pool::duo, std::nullopt},
                        Choice{"Dev iPad", DeviceKind::ios, Pool::ipad, std::nullopt},
                        Choice{"Ombra UI 1", DeviceKind::ios, std::nullopt, PoolNotes::ombra},
                        Choice{"Dev iPhone 2", DeviceKind::ios, std::nullopt, PoolNotes::duplicate}},
                       true,
                       false};
}

// An AVD name as the emulator tools make them: long, never a space.
constexpr const char *avdName = "Pixel_Tablet_API_35_Google_Play_arm64_v8a_Extension_Level_13";
// Used both in the inventory and in the written config, so the pooled entry and the choice name
// one device.
constexpr const char *hebrewName = "\u05d0\u05d9\u05d9\u05e4\u05d5\u05df \u05d1\u05d3\u05d9\u05e7\u05d4 2";

// Every choice here is pooled. The long-name config also lists Old_Pixel_Tablet_API_34_Retired,
// which no choice matches.
PoolInventory longNamesInventory() {
  using Choice = PoolInventory::Choice;
  return PoolInventory{{Choice{"Dev iPhone 1", DeviceKind::ios, Pool::ios, std::nullopt},
                        Choice{"Team_iPhone_16_Pro_Max_UITests_Snapshot_Simulator_01", DeviceKind::ios,
                               Pool::ios, std::nullopt},
                        Choice{hebrewName, DeviceKind::ios, Pool::ios, std::nullopt},
                        Choice{"Dev iPad", DeviceKind::ios, Pool::ipad, std::nullopt},
                        Choice{avdName, DeviceKind::android, Pool::android, std::nullopt},
                        Choice{"Dev_Pixel", DeviceKind::android, Pool::android, std::nullopt}},
                       true,
                       true};
}

// At the minimum size the list shows its end, where the AVD name is.
enum class Place { top, end };

// The default is 696 by 524. The minimum-size scenes pass 560 by 368 together with Place::end.
void scene(const std::string &outDir, const std::string &name, State state, bool dark,
           QSize size = QSize(696, 524), Place place = Place::top) {
  shots::ScenePalette palette(dark);
  // The state folder must exist before the config is written into it and before the model is given
  // its path.
  shots::SceneState sceneState;
  const std::string &stateDir = sceneState.dir;
  // Each config is written through a temporary stream that flushes and closes at the end of its
  // statement, before the model reads it. configError writes a lone "{", which cannot parse.
  if (state == State::longNames)
    std::ofstream(stateDir + "/config.json")
        << R"J({"sharedPools":{"ios":["Dev iPhone 1","Team_iPhone_16_Pro_Max_UITests_Snapshot_Simulator_01",)J"
        << '"' << hebrewName << R"J("],"android":[")J" << avdName
        << R"J(","Old_Pixel_Tablet_API_34_Retired"]}})J";
  else
    std::ofstream(stateDir + "/config.json")
        << (state == State::configError
                ? "{"
                : R"J({"sharedPools":{"ios":["Dev iPhone 1","Old iPhone 15 Pro Max (retired test device)"],)J"
                  R"J("duo":["Dev iPhone Duo"],"android":["Dev_Pixel"]}})J");

  test::FakePlatform desk;
  // The inventory callback ignores its argument and returns a fixed list chosen by state.
  app::PoolSettingsModel model(
      stateDir, desk.mainThread, desk.background, desk.desktop, [] {}, [] {},
      [state](const std::string &) {
        return state == State::longNames ? longNamesInventory() : mixedInventory();
      });
  qt::PoolSettingsWidget window(model);
  // Reload only queues work on the fake threads. The loading scene never settles, so its shot
  // shows the window still loading.
  model.reload();
  if (state != State::loading)
    desk.settle();
  if (state == State::saveError) {
    // A directory now stands where config.json was, so the file write in save fails and the window
    // shows its save error.
    std::filesystem::remove(stateDir + "/config.json");
    std::filesystem::create_directory(stateDir + "/config.json");
    model.save();
  }
  window.resize(size);
  if (place == Place::end) {
    window.show();
    shots::settle();
    // Show and settle first, so the list is laid out and its scroll range known. findChild expects
    // the window to contain a SettingsDeviceList.
    QScrollBar *bar = window.findChild<qt::SettingsDeviceList *>()->verticalScrollBar();
    // Scrolled to the maximum, the list shows its end, where the AVD name is.
    bar->setValue(bar->maximum());
  }
  shots::saveWidget(window, outDir, name);
}

} // namespace

KORVEL_SCENE("pool-settings-light") { scene(outDir, "pool-settings-light", State::mixed, false); }
KORVEL_SCENE("pool-settings-dark") { scene(outDir, "pool-settings-dark", State::mixed, true); }
KORVEL_SCENE("pool-settings-save-error") {
  scene(outDir, "pool-settings-save-error", State::saveError, false);
}
KORVEL_SCENE("pool-settings-save-error-dark") {
  scene(outDir, "pool-settings-save-error-dark", State::saveError, true);
}
KORVEL_SCENE("pool-settings-loading") { scene(outDir, "pool-settings-loading", State::loading, false); }
KORVEL_SCENE("pool-settings-config-error") {
  scene(outDir, "pool-settings-config-error", State::configError, false);
}
KORVEL_SCENE("pool-settings-long-names") {
  scene(outDir, "pool-settings-long-names", State::longNames, false);
}
KORVEL_SCENE("pool-settings-long-names-dark") {
  scene(outDir, "pool-settings-long-names-dark", State::longNames, true);
}
KORVEL_SCENE("pool-settings-long-names-minimum") {
  scene(outDir, "pool-settings-long-names-minimum", State::longNames, false, QSize(560, 368), Place::end);
}
KORVEL_SCENE("pool-settings-long-names-minimum-dark") {
  scene(outDir, "pool-settings-long-names-minimum-dark", State::longNames, true, QSize(560, 368), Place::end);
}
