// Scenes of the status menu as the menu controller builds it: booted,
// leased, free, pooled, the sibling's slots, an unreadable lease, an error
// line and strays; and one device's submenu opened. Light and dark.
#include <QAction>
#include <QMenu>

#include <filesystem>

#include "app/MenuController.hpp"
#include "qt/MenuRenderer.hpp"
#include "tests/shots/ScenePalette.hpp"
#include "tests/shots/Scenes.hpp"
#include "tests/support/FakePlatform.hpp"

using namespace korvel;

namespace {

// Builds a present device row in the common group. n supplies the UDID's last digits, so each call
// must pass a different n. Only leased rows get a last-activity time.
DeviceRow device(std::string name, bool booted, std::optional<std::string> owner, int n) {
  DeviceRow row;
  row.name = std::move(name);
  row.udid = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
  row.exists = true;
  row.booted = booted;
  row.group = std::string(Devices::commonGroup);
  if (owner) {
    row.owner = Owner(*owner);
    row.lastActivity = 1772687220;
  }
  return row;
}

// The controller with the fixture loaded and measured, on a fake desktop
// that runs all work at once.
struct Fixture {
  // A fixed folder under the temp directory, removed again in the destructor.
  std::string root = std::filesystem::temp_directory_path() / "korvel-shots-menu";
  test::FakePlatform desktop;
  std::unique_ptr<app::MenuController> controller;

  Fixture() {
    // Points the state folder and HOME into root, so anything the controller reads or writes there
    // stays inside the scratch folder.
    std::filesystem::create_directories(root + "/state");
    ::setenv("KORVEL_SUPPORT_DIR", (root + "/state").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    // Two owner worktrees. inspectWorktree below knows only agent, so only agent's lease gets
    // repository and branch details.
    const std::string agent = root + "/repo/.claude/worktrees/fix-login";
    const std::string other = root + "/repo/.codex/worktrees/pool-settings-window";

    // One SlotRow is reused for both sibling slots: first booted slot 1 leased by other, then free
    // and off slot 2, with owner and activity reset.
    Snapshot snapshot;
    SlotRow slot;
    slot.platform = Platform::ios;
    slot.slot = 1;
    slot.deviceName = "Ombra UI 1";
    slot.udid = "00000000-0000-4000-8000-000000000011";
    slot.exists = true;
    slot.booted = true;
    slot.owner = Owner(other);
    slot.lastActivity = 1772687000;
    snapshot.rows.push_back(slot);
    slot.slot = 2;
    slot.deviceName = "Ombra UI 2";
    slot.booted = false;
    slot.owner.reset();
    slot.lastActivity.reset();
    snapshot.rows.push_back(slot);

    // Dev iPhone 1 is booted and leased, Dev iPhone 2 is booted and free, and the other three are
    // off and free. n runs 1 to 5, with 6 used below, so no two UDIDs match.
    snapshot.others = {device("Dev iPhone 1", true, agent, 1), device("Dev iPhone 2", true, std::nullopt, 2),
                       device("Dev iPhone 3", false, std::nullopt, 3),
                       device("Dev iPhone 4", false, std::nullopt, 4),
                       device("Dev iPad", false, std::nullopt, 5)};
    // An Android device with no UDID whose lease could not be read.
    DeviceRow pixel;
    pixel.kind = DeviceKind::android;
    pixel.name = "Dev_Pixel";
    pixel.exists = true;
    pixel.group = std::string(Devices::commonGroup);
    pixel.leaseUnknown = true;
    snapshot.others.push_back(pixel);
    // The only row whose group differs from Devices::commonGroup, and it is in no pool.
    DeviceRow team = device("Korvel UI 2", false, std::nullopt, 6);
    team.group = "Korvel";
    snapshot.others.push_back(team);
    snapshot.errors = {"Android の端末一覧を取れませんでした"};
    snapshot.pools.set(Devices::Pool::ios, {"Dev iPhone 1", "Dev iPhone 2", "Dev iPhone 3", "Dev iPhone 4"});
    snapshot.pools.set(Devices::Pool::ipad, {"Dev iPad"});
    snapshot.pools.set(Devices::Pool::android, {"Dev_Pixel"});

    app::DeviceServices services = app::DeviceServices::real();
    // Every snapshot request returns this fixed copy, whatever lease stores are passed in.
    services.snapshot = [snapshot](const std::optional<LeaseStore> &, const SharedLeaseStore &) {
      return snapshot;
    };
    services.inspectWorktree = [agent](const std::string &path) -> std::optional<WorktreeDetails> {
      if (path == agent)
        return WorktreeDetails{"korvel", "fix/login-timeout"};
      return std::nullopt;
    };
    // Each target gets 3.1 GB more than the one before: the first gets 7,300,000,000 bytes and the
    // second 10,400,000,000, so sizes follow the order of the targets.
    services.measureDisk = [](const std::vector<MeasurementTarget> &targets) {
      DiskSizes sizes;
      std::int64_t bytes = 4'200'000'000;
      for (const auto &target : targets)
        sizes[DiskUsage::key(target.kind, target.id)] = bytes += 3'100'000'000;
      return sizes;
    };
    // The fake desktop runs queued work when settled, so after start and settle the menu already
    // holds the snapshot and the measurements.
    controller = std::make_unique<app::MenuController>(desktop.platform, services);
    controller->start();
    desktop.settle();
  }
  ~Fixture() {
    // The controller is destroyed before its state folder is deleted.
    controller.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

void openMenu(const std::string &outDir, const std::string &name, bool dark) {
  shots::ScenePalette palette(dark);
  Fixture fixture;
  auto menu = qt::MenuRenderer::render(*fixture.controller->menu(), [](std::function<void()>) {});
  menu->popup(QPoint(40, 40));
  shots::settle(200);
  shots::saveWidget(*menu, outDir, name);
  menu->hide();
}

void deviceSubmenu(const std::string &outDir, const std::string &name, bool dark) {
  shots::ScenePalette palette(dark);
  Fixture fixture;
  auto menu = qt::MenuRenderer::render(*fixture.controller->menu(), [](std::function<void()>) {});
  menu->popup(QPoint(40, 40));
  shots::settle(200);
  // Finds the device by label prefix, since its text can continue after the name. If no action
  // matches, the scene saves nothing.
  for (QAction *action : menu->actions()) {
    if (action->menu() && action->text().startsWith(QStringLiteral("Dev iPhone 1"))) {
      // Makes the parent entry active, so it shows highlighted as it does while its submenu is
      // open.
      menu->setActiveAction(action);
      QMenu *sub = action->menu();
      // Opens the submenu at its action's top-right corner in screen coordinates, where a
      // cascading menu appears.
      sub->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
      shots::settle(200);
      shots::saveWidget(*sub, outDir, name);
      sub->hide();
    }
  }
  menu->hide();
}

} // namespace

KORVEL_SCENE("menu-open") { openMenu(outDir, "menu-open", false); }
KORVEL_SCENE("menu-open-dark") { openMenu(outDir, "menu-open-dark", true); }
KORVEL_SCENE("menu-device-submenu") { deviceSubmenu(outDir, "menu-device-submenu", false); }
KORVEL_SCENE("menu-device-submenu-dark") { deviceSubmenu(outDir, "menu-device-submenu-dark", true); }
