// The snapshot and the pool inventory as they list devices themselves, with
// fake simulator and Android tools.
#include <gtest/gtest.h>

#include "core/DevicePools.hpp"
#include "core/Snapshot.hpp"
#include "support/FakeTools.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

const std::string adbPrefix = "[-H][127.0.0.1][-P][5037]";

// Fakes both toolchains for one booted iOS simulator, one shut-down one, and two AVDs of which
// only Dev_Pixel has a running emulator process; the environment points at the fake SDK and at a
// temporary ombra folder.
struct ToolsFixture {
  StateFixture state;
  FakeXcrun xcrun;
  FakeSdk sdk;
  TempDir ombraDir;
  ScopedEnv androidHome{"ANDROID_HOME", sdk.sdk()};
  // Clearing ANDROID_SDK_ROOT leaves ANDROID_HOME as the only variable naming the fake SDK.
  ScopedEnv sdkRoot{"ANDROID_SDK_ROOT", std::nullopt};
  ScopedEnv ombra{"OMBRA_GIT_COMMON_DIR", ombraDir.path()};

  ToolsFixture() {
    auto device = [](const std::string &name, const std::string &udid, const std::string &simState,
                     const std::string &type) {
      return nlohmann::json{
          {"name", name}, {"udid", udid}, {"state", simState}, {"deviceTypeIdentifier", type}};
    };
    const std::string iphone = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
    nlohmann::json devices = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
         {device("Dev iPhone 1", "11111111-0000-0000-0000-000000000000", "Booted", iphone),
          device("Ombra UI 1", "22222222-0000-0000-0000-000000000000", "Shutdown", iphone)}}};
    xcrun.output("list-devices", nlohmann::json{{"devices", devices}}.dump());
    sdk.avds("Dev_Pixel\nPixel_9\n");
    sdk.processes("100 /sdk/emulator/qemu/qemu-system-x86_64 -avd Dev_Pixel -no-window\n");
    sdk.adbDevices("List of devices attached\nemulator-5554 device product:x transport_id:3\n");
    // The reply has CRLF line endings and a trailing OK line, yet Dev_Pixel must come out of it as
    // the name expected under others.
    sdk.avdName("emulator-5554", "Dev_Pixel\r\nOK\r\n");
  }
};

} // namespace

TEST(SnapshotTools, ListsDevicesAndIdentifiesRunningEmulators) {
  KORVEL_REQUIRE_RUNNER();
  ToolsFixture f;
  auto store = Config::ombraStore(f.state.stateDir());
  ASSERT_TRUE(store);
  const Snapshot snapshot = Devices::snapshot(store, SharedLeaseStore(f.state.stateDir()));
  EXPECT_TRUE(snapshot.errors.empty()) << snapshot.text();

  // Rows hold the two devices that the discovered inventory in the next test marks with
  // PoolNotes::ombra; the booted iPhone and the running Dev_Pixel are listed under others instead.
  ASSERT_EQ(snapshot.rows.size(), 2u);
  EXPECT_EQ(snapshot.rows[0].deviceName, "Ombra UI 1");
  EXPECT_EQ(snapshot.rows[0].udid, "22222222-0000-0000-0000-000000000000");
  EXPECT_EQ(snapshot.rows[1].deviceName, "Pixel_9");

  ASSERT_EQ(snapshot.others.size(), 2u);
  EXPECT_EQ(snapshot.others[0].name, "Dev iPhone 1");
  EXPECT_TRUE(snapshot.others[0].canStop());
  EXPECT_EQ(snapshot.others[1].name, "Dev_Pixel");
  // The endpoint pairs the serial from the adb device list with its transport_id, 3.
  EXPECT_EQ(snapshot.others[1].androidEndpoint, (AndroidEndpoint{"emulator-5554", 3}));
  EXPECT_TRUE(snapshot.others[1].canStop());
  EXPECT_EQ(snapshot.pools[Devices::Pool::android], std::vector<std::string>{"Dev_Pixel"});
  // Telling which running emulator is Dev_Pixel takes adb, so its log cannot be empty here, in
  // contrast with the inventory test.
  EXPECT_FALSE(f.sdk.adbLog().empty()) << "the snapshot identifies running emulators";
}

TEST(SnapshotTools, DiscoveredInventoryDoesNotAskTheDebugBridge) {
  KORVEL_REQUIRE_RUNNER();
  ToolsFixture f;
  const PoolInventory inventory = PoolInventory::discover(f.state.stateDir());
  EXPECT_TRUE(inventory.iosAvailable);
  EXPECT_TRUE(inventory.androidAvailable);
  using Choice = PoolInventory::Choice;
  EXPECT_EQ(inventory.choices,
            (std::vector<Choice>{{"Dev iPhone 1", DeviceKind::ios, Devices::Pool::ios, std::nullopt},
                                 {"Ombra UI 1", DeviceKind::ios, std::nullopt, PoolNotes::ombra},
                                 {"Dev_Pixel", DeviceKind::android, Devices::Pool::android, std::nullopt},
                                 {"Pixel_9", DeviceKind::android, std::nullopt, PoolNotes::ombra}}));
  // Discovery yields both availabilities and all four choices without a single adb call, unlike
  // the snapshot.
  EXPECT_TRUE(f.sdk.adbLog().empty());
}
