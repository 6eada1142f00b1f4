/*
 * Checks how Android SDK and AVD folders are resolved and how emulator, pgrep and adb output is
 * parsed and combined into an inventory. AndroidPaths picks folders from configuration,
 * environment and home in a fixed order. The parsing functions turn tool text into names and
 * endpoints. androidInventory and runningAndroidEndpoints run the tools of a FakeSdk, whose logs
 * record each call with every argument in brackets. The logs show the call order: emulator
 * -list-avds, then pgrep, then adb devices -l and one avd-name query per emulator in the device
 * state. adb is not run when identification is off or pgrep finds no process.
 */
#include <gtest/gtest.h>

#include "core/AndroidDevices.hpp"
#include "support/FakeTools.hpp"

using namespace korvel;
using Devices::AndroidPaths;

namespace {

// Only ANDROID_HOME is given, pointing at the fake SDK, so the emulator and adb programs are found
// inside it.
AndroidPaths pathsFor(const test::FakeSdk &sdk) {
  return AndroidPaths({{"ANDROID_HOME", sdk.sdk()}}, nlohmann::json::object(), "/home/dev");
}

const std::string adbPrefix = "[-H][127.0.0.1][-P][5037]";

} // namespace

TEST(AndroidPaths, ResolvesSdkAndAvdFolders) {
  struct Case {
    const char *what;
    Shell::Environment environment;
    nlohmann::json configuration;
    std::string sdk;
    std::string avdHome;
  };
  using nlohmann::json;
  // For the SDK the order is: an absolute string androidHome from configuration, then a non-empty
  // ANDROID_HOME, then a non-empty ANDROID_SDK_ROOT, then Library/Android/sdk under the home. For
  // the AVD folder, configuration beats the environment, and ANDROID_EMULATOR_HOME beats
  // ANDROID_USER_HOME but only when it is absolute. Each of these gets /avd appended, and with
  // none set, .android/avd under the home is used. Relative, empty and non-string values are
  // passed over.
  const std::vector<Case> cases = {
      {"nothing set", {}, json::object(), "/h/Library/Android/sdk", "/h/.android/avd"},
      {"configuration first",
       {{"ANDROID_HOME", "/env/sdk"}, {"ANDROID_AVD_HOME", "/env/avd"}},
       {{"androidHome", "/cfg/sdk"}, {"androidAvdHome", "/cfg/avd"}},
       "/cfg/sdk",
       "/cfg/avd"},
      {"relative configuration passed over",
       {{"ANDROID_HOME", "/env/sdk"}},
       {{"androidHome", "cfg/sdk"}, {"androidAvdHome", ""}},
       "/env/sdk",
       "/h/.android/avd"},
      {"non-string configuration passed over",
       {},
       {{"androidHome", 5}},
       "/h/Library/Android/sdk",
       "/h/.android/avd"},
      {"ANDROID_SDK_ROOT when ANDROID_HOME is empty",
       {{"ANDROID_HOME", ""}, {"ANDROID_SDK_ROOT", "/root/sdk"}},
       json::object(),
       "/root/sdk",
       "/h/.android/avd"},
      {"ANDROID_SDK_ROOT empty falls back to home",
       {{"ANDROID_SDK_ROOT", ""}},
       json::object(),
       "/h/Library/Android/sdk",
       "/h/.android/avd"},
      {"ANDROID_USER_HOME gives the avd parent",
       {{"ANDROID_USER_HOME", "/user"}},
       json::object(),
       "/h/Library/Android/sdk",
       "/user/avd"},
      {"ANDROID_EMULATOR_HOME before ANDROID_USER_HOME",
       {{"ANDROID_EMULATOR_HOME", "/emu"}, {"ANDROID_USER_HOME", "/user"}},
       json::object(),
       "/h/Library/Android/sdk",
       "/emu/avd"},
      {"relative ANDROID_EMULATOR_HOME passed over",
       {{"ANDROID_EMULATOR_HOME", "emu"}, {"ANDROID_USER_HOME", "/user"}},
       json::object(),
       "/h/Library/Android/sdk",
       "/user/avd"},
      {"trailing slash kept verbatim", {}, {{"androidHome", "/cfg/sdk/"}}, "/cfg/sdk/", "/h/.android/avd"},
  };
  for (const auto &c : cases) {
    AndroidPaths paths(c.environment, c.configuration, "/h");
    EXPECT_EQ(paths.sdk(), c.sdk) << c.what;
    EXPECT_EQ(paths.avdHome(), c.avdHome) << c.what;
  }
  // The kept trailing slash is followed by another when the emulator path is joined, giving the
  // double slash.
  EXPECT_EQ(AndroidPaths({}, {{"androidHome", "/cfg/sdk/"}}, "/h").emulator(), "/cfg/sdk//emulator/emulator");
}

TEST(AndroidPaths, EmulatorEnvironmentNamesTheResolvedFolders) {
  // The parent's PATH is set to something else to show that the emulator environment does not copy
  // it and uses a fixed system PATH instead.
  test::ScopedEnv path("PATH", "/somewhere/else");
  AndroidPaths paths({{"ANDROID_HOME", "/sdk"},
                      {"ANDROID_USER_HOME", "/user"},
                      {"ANDROID_EMULATOR_HOME", "relative"},
                      {"SECRET_TOKEN", "x"}},
                     nlohmann::json::object(), "/h");
  // Both SDK variables get the resolved SDK and the AVD folder is the resolved /user/avd. The
  // relative ANDROID_EMULATOR_HOME and the unrelated SECRET_TOKEN are not passed on.
  auto environment = paths.emulatorEnvironment();
  EXPECT_EQ(environment.at("ANDROID_HOME"), "/sdk");
  EXPECT_EQ(environment.at("ANDROID_SDK_ROOT"), "/sdk");
  EXPECT_EQ(environment.at("ANDROID_AVD_HOME"), "/user/avd");
  EXPECT_EQ(environment.at("ANDROID_USER_HOME"), "/user");
  EXPECT_FALSE(environment.contains("ANDROID_EMULATOR_HOME"));
  EXPECT_FALSE(environment.contains("SECRET_TOKEN"));
  EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(AndroidPaths, DefaultCaptureReadsConfigurationAndEnvironment) {
  test::StateFixture state;
  // The no-argument constructor reads config.json from the StateFixture's state folder, the
  // process environment and the fixture's home.
  test::writeFile(state.stateDir() + "/config.json", R"({"androidHome": "/configured/sdk"})", 0600);
  test::ScopedEnv avd("ANDROID_AVD_HOME", "/env/avd");
  AndroidPaths paths;
  EXPECT_EQ(paths.sdk(), "/configured/sdk");
  EXPECT_EQ(paths.avdHome(), "/env/avd");
  EXPECT_EQ(paths.home, state.home());

  // A broken configuration file only means nothing is configured.
  test::writeFile(state.stateDir() + "/config.json", "{not json", 0600);
  // With the configuration unreadable, the environment's ANDROID_SDK_ROOT is the next source used.
  test::ScopedEnv sdkRoot("ANDROID_SDK_ROOT", "/env/sdk");
  EXPECT_EQ(AndroidPaths().sdk(), "/env/sdk");
}

TEST(AndroidParsing, SplitsLinesAtEveryLineBreak) {
  // CR LF, CR, LF, vertical tab, form feed, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR each end a
  // line. CR LF counts once, empty lines are dropped, and blanks inside a line are kept.
  auto lines = Devices::splitLines("a\r\nb\rc\n\nd\ve\ff\u0085g\u2028h\u2029i \n");
  std::vector<std::string_view> expected = {"a", "b", "c", "d", "e", "f", "g", "h", "i "};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(Devices::splitLines("\n\r\n").empty());
}

TEST(AndroidParsing, FindsTheAvdNamesOfRunningEmulators) {
  struct Case {
    const char *what;
    std::string text;
    std::set<std::string> names;
  };
  // A name is taken after -avd only when at least one blank follows it (space, tab or no-break
  // space), and the name runs to the next blank. Only the first usable -avd on a line counts, and
  // the set merges names seen on several lines.
  const std::vector<Case> cases = {
      {"procps listing", test::toolOutputFixture("pgrep-af-qemu.txt"), {"Dev_Pixel_8", "Medium_Phone_API_35"}},
      {"blanks and tabs before the name, options after",
       "1 qemu-system -avd \t  Dev_Pixel_2 -no-window",
       {"Dev_Pixel_2"}},
      {"-avd at the very end", "1 qemu-system -netdelay none -avd", {}},
      {"-avd followed only by blanks", "1 qemu-system -avd   ", {}},
      {"no blank after -avd", "1 qemu-system -avdDev_Pixel", {}},
      {"the first usable -avd of a line", "1 qemu -avdX -avd A -avd B", {"A"}},
      {"name runs to the next blank", "1 qemu -avd Dev_Pixel,extra=1 -x", {"Dev_Pixel,extra=1"}},
      {"a no-break space separates", "1 qemu -avd\u00a0Tablet", {"Tablet"}},
      {"one name per line, duplicates merge", "1 -avd A\n2 -avd A\n3 -avd B\n", {"A", "B"}},
      {"nothing", "", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Devices::parseRunningAVDs(c.text), c.names) << c.what;
}

TEST(AndroidParsing, TakesOnlyEmulatorsInTheDeviceStateWithATransportId) {
  struct Case {
    const char *line;
    std::optional<AndroidEndpoint> endpoint;
  };
  // An endpoint needs four things: a serial of lower-case emulator- followed by digits only, the
  // state word device, and a transport_id that is a positive decimal with an optional + and
  // nothing after it, and that value must fit without overflow. USB serials and network addresses
  // are never endpoints.
  const std::vector<Case> cases = {
      {"emulator-5554          device product:sdk model:sdk device:emu64x transport_id:3",
       AndroidEndpoint{"emulator-5554", 3}},
      {"emulator-5554 device transport_id:+12", AndroidEndpoint{"emulator-5554", 12}},
      {"emulator-5556          offline transport_id:4", std::nullopt},
      {"emulator-5556 unauthorized transport_id:4", std::nullopt},
      {"emulator-5554 device transport_id:0", std::nullopt},
      {"emulator-5554 device transport_id:-2", std::nullopt},
      {"emulator-5554 device transport_id:", std::nullopt},
      {"emulator-5554 device transport_id:3x", std::nullopt},
      {"emulator-5554 device transport_id:99999999999999999999999", std::nullopt},
      {"emulator-5554 device product:sdk", std::nullopt},
      {"emulator-5554 device", std::nullopt},
      {"0A141FDD4001BM device usb:1-1 transport_id:1", std::nullopt},
      {"192.168.1.20:5555 device product:x transport_id:2", std::nullopt},
      {"emulator- device transport_id:2", std::nullopt},
      {"emulator-55a4 device transport_id:2", std::nullopt},
      {"Emulator-5554 device transport_id:2", std::nullopt},
      // The first transport_id word counts, the serial included.
      {"emulator-5554 device transport_id:5 transport_id:6", AndroidEndpoint{"emulator-5554", 5}},
      {"emulator-5554 device transport_id:x transport_id:6", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Devices::parseAdbDeviceLine(c.line), c.endpoint) << c.line;
}

TEST(AndroidInventory, ListsAvdsWithRunningStateAndEndpoints) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeSdk sdk;
  // Each fixture file feeds one tool: the AVD list, the process listing, the adb device list, and
  // the name answer for emulator-5554.
  sdk.avds(test::toolOutputFixture("emulator-list-avds.txt"));
  sdk.processes(test::toolOutputFixture("pgrep-af-qemu.txt"));
  sdk.adbDevices(test::toolOutputFixture("adb-devices-l.txt"));
  sdk.avdName("emulator-5554", test::toolOutputFixture("adb-emu-avd-name.txt"));

  auto paths = pathsFor(sdk);
  auto identified = Devices::androidInventory(paths, true);
  ASSERT_TRUE(identified);
  // The order follows the -list-avds output and the running flags come from pgrep. Only the AVD
  // answered by emulator-5554, which is in the device state, gets an endpoint.
  std::vector<AndroidDevice> expected = {
      {"Dev_Pixel_8", true, AndroidEndpoint{"emulator-5554", 7}},
      {"Dev_Pixel_8_2", false, std::nullopt},
      {"Medium_Phone_API_35", true, std::nullopt}, // running, but offline to adb
      {"Small_Phone", false, std::nullopt},
      {"Tablet_API_34", false, std::nullopt},
  };
  EXPECT_EQ(*identified, expected);
  EXPECT_EQ(sdk.emulatorLog(), (std::vector<std::string>{"[-list-avds]"}));
  EXPECT_EQ(sdk.pgrepLog(), (std::vector<std::string>{"[-af][qemu-system]"}));
  // Only the one emulator in the "device" state is asked for its name.
  EXPECT_EQ(sdk.adbLog(), (std::vector<std::string>{adbPrefix + "[devices][-l]",
                                                    adbPrefix + "[-s][emulator-5554][emu][avd][name]"}));

  auto plain = Devices::androidInventory(paths, false);
  ASSERT_TRUE(plain);
  // Without identification the running flags stay and only the endpoint goes.
  expected[0].endpoint.reset();
  EXPECT_EQ(*plain, expected);
  EXPECT_EQ(sdk.adbLog().size(), 2u) << "no adb run without identification";
}

TEST(AndroidInventory, InfoLinesDroppedNamesKeptVerbatim) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeSdk sdk;
  // Lines starting with the capital INFO    | marker are dropped. A lower-case info name, a
  // duplicate and a trailing blank all survive, while line splitting removes the carriage return.
  sdk.avds("INFO    | Storing crashdata\nB \r\nA\nA\ninfo_lower\n");
  auto list = Devices::androidInventory(pathsFor(sdk), false);
  ASSERT_TRUE(list);
  std::vector<AndroidDevice> expected = {
      {"B ", false, {}}, {"A", false, {}}, {"A", false, {}}, {"info_lower", false, {}}};
  EXPECT_EQ(*list, expected);
}

TEST(AndroidInventory, NoProcessesMeansNothingBootedAndNoAdb) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeSdk sdk;
  sdk.avds("Dev_Pixel\n");
  sdk.adbDevices(test::toolOutputFixture("adb-devices-l.txt"));
  sdk.avdName("emulator-5554", "Dev_Pixel\r\nOK\r\n");
  auto list = Devices::androidInventory(pathsFor(sdk), true); // pgrep finds nothing: status 1
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AndroidDevice>{{"Dev_Pixel", false, {}}}));
  // With no emulator process, no device is booted and adb is never asked, even with identification
  // on.
  EXPECT_TRUE(sdk.adbLog().empty());
}

TEST(AndroidInventory, UnavailableWhenATrustedListingFails) {
  KORVEL_REQUIRE_RUNNER();
  {
    test::FakeSdk sdk;
    sdk.avds("Dev_Pixel\n");
    // pgrep status 2 makes the whole inventory unavailable, unlike status 1, which only means no
    // processes were found.
    sdk.pgrepStatus(2);
    EXPECT_FALSE(Devices::androidInventory(pathsFor(sdk), false)) << "pgrep status 2";
  }
  {
    test::FakeSdk sdk;
    sdk.avds("Dev_Pixel\n");
    // A .status file beside the fake tool sets that call's exit status.
    test::writeFile(sdk.emulatorDir() + "/list-avds.status", "1");
    EXPECT_FALSE(Devices::androidInventory(pathsFor(sdk), false)) << "emulator status 1";
  }
  {
    test::FakeSdk sdk;
    std::filesystem::remove(sdk.emulatorPath());
    // Without an emulator program, neither pgrep nor adb is run.
    EXPECT_FALSE(Devices::androidInventory(pathsFor(sdk), true)) << "no emulator";
    EXPECT_TRUE(sdk.pgrepLog().empty());
    EXPECT_TRUE(sdk.adbLog().empty());
  }
  {
    test::FakeSdk sdk;
    sdk.avds("Dev_Pixel\n");
    // A program that is readable but not executable is refused before the listing runs, as the
    // empty log shows.
    std::filesystem::permissions(sdk.emulatorPath(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(Devices::androidInventory(pathsFor(sdk), false)) << "emulator not executable";
    EXPECT_TRUE(sdk.emulatorLog().empty());
  }
  {
    test::StateFixture state;
    test::ScopedEnv home("ANDROID_HOME", std::nullopt);
    test::ScopedEnv root("ANDROID_SDK_ROOT", std::nullopt);
    // androidDevices resolves its own paths. With both SDK variables removed and no SDK under the
    // fixture's home, it gives an empty list.
    EXPECT_TRUE(Devices::androidDevices().empty()) << "no SDK under the test's home";
  }
}

TEST(AndroidInventory, EndpointsByAvdName) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeSdk sdk;
  sdk.avds("A\nB\nC\nD\n");
  sdk.processes("10 qemu-system -avd A\n");
  sdk.adbDevices("List of devices attached\n"
                 "emulator-5554 device product:x transport_id:3\n"
                 "emulator-5556 device product:x transport_id:4\n"
                 "emulator-5558 device product:x transport_id:5\n"
                 "emulator-5560 device product:x transport_id:6\n"
                 "emulator-5562 device product:x transport_id:7\n");
  sdk.avdName("emulator-5554", "A\nOK\n");
  sdk.avdName("emulator-5556", "  B \t\r\nOK\r\n"); // not listed by pgrep: adb alone makes it booted
  sdk.avdName("emulator-5558", "C\nOK\n");          // two emulators answer "C"
  sdk.avdName("emulator-5560", "C\nOK\n");
  sdk.avdName("emulator-5562", "   \nD\n"); // a blank first line gives no name
  // An explicit status of 0 acts the same as having no status file.
  test::writeFile(sdk.adbDir() + "/avd-name-emulator-5554.status", "0");

  auto paths = pathsFor(sdk);
  auto map = Devices::runningAndroidEndpoints(paths);
  // D is absent because a blank first line gives no name. C keeps both of its endpoints in this
  // map.
  std::map<std::string, std::set<AndroidEndpoint>> expected = {
      {"A", {{"emulator-5554", 3}}},
      {"B", {{"emulator-5556", 4}}},
      {"C", {{"emulator-5558", 5}, {"emulator-5560", 6}}},
  };
  EXPECT_EQ(map, expected);

  auto list = Devices::androidInventory(paths, true);
  ASSERT_TRUE(list);
  // C is running, but since two emulators answer its name it gets no endpoint in the inventory. B
  // counts as booted through adb alone.
  std::vector<AndroidDevice> devices = {
      {"A", true, AndroidEndpoint{"emulator-5554", 3}},
      {"B", true, AndroidEndpoint{"emulator-5556", 4}},
      {"C", true, std::nullopt},
      {"D", false, std::nullopt},
  };
  EXPECT_EQ(*list, devices);
}

TEST(AndroidInventory, AdbFailuresOnlyCostEndpoints) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeSdk sdk;
  sdk.avds("Dev_Pixel\n");
  sdk.processes("10 qemu-system -avd Dev_Pixel\n");
  sdk.adbDevices(test::toolOutputFixture("adb-devices-l.txt"));
  // A failing adb devices call costs only endpoints: the map is empty, but the inventory stays
  // available with Dev_Pixel running from pgrep.
  test::writeFile(sdk.adbDir() + "/devices.status", "1");
  EXPECT_TRUE(Devices::runningAndroidEndpoints(pathsFor(sdk)).empty());
  auto list = Devices::androidInventory(pathsFor(sdk), true);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<AndroidDevice>{{"Dev_Pixel", true, {}}}));

  // Only a heading: nothing to identify.
  test::writeFile(sdk.adbDir() + "/devices.status", "0");
  sdk.adbDevices("List of devices attached\n");
  EXPECT_TRUE(Devices::runningAndroidEndpoints(pathsFor(sdk)).empty());
  // A failing name query passes the emulator over.
  sdk.adbDevices(test::toolOutputFixture("adb-devices-l.txt"));
  sdk.avdName("emulator-5554", "Dev_Pixel\n");
  test::writeFile(sdk.adbDir() + "/avd-name-emulator-5554.status", "1");
  EXPECT_TRUE(Devices::runningAndroidEndpoints(pathsFor(sdk)).empty());
}
