// Scenes of the shared-device settings window: a mixed inventory (pooled,
// unpooled with a note, a missing device, an unavailable simulator list) in
// light and dark, with a save error, and the loading and configuration-error
// states.
#include <filesystem>
#include <fstream>

#include "app/PoolSettingsModel.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "tests/shots/ScenePalette.hpp"
#include "tests/shots/SceneState.hpp"
#include "tests/shots/Scenes.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;
using Devices::Pool;

namespace {

enum class State { mixed, saveError, loading, configError };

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

void scene(const std::string &outDir, const std::string &name, State state, bool dark) {
  shots::ScenePalette palette(dark);
  shots::SceneState sceneState;
  const std::string &stateDir = sceneState.dir;
  std::ofstream(stateDir + "/config.json")
      << (state == State::configError
              ? "{"
              : R"J({"sharedPools":{"ios":["Dev iPhone 1","Old iPhone 15 Pro Max (retired test device)"],)J"
                R"J("duo":["Dev iPhone Duo"],"android":["Dev_Pixel"]}})J");

  test::FakePlatform desk;
  app::PoolSettingsModel model(
      stateDir, desk.mainThread, desk.background, desk.desktop, [] {}, [] {},
      [](const std::string &) { return mixedInventory(); });
  qt::PoolSettingsWidget window(model);
  model.reload();
  if (state != State::loading)
    desk.settle();
  if (state == State::saveError) {
    std::filesystem::remove(stateDir + "/config.json");
    std::filesystem::create_directory(stateDir + "/config.json");
    model.save();
  }
  window.resize(696, 524);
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
