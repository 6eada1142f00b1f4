/*
 * Checks Devices::boot and Devices::stop for iOS simulators and Android emulators, with isUUID
 * guarding simulator ids. Each case sets up FakeXcrun or FakeSdk, calls boot or stop, and reads
 * the fakes' call logs to see which commands ran. A refusal runs nothing that changes a device.
 * Before acting, boot and stop read the current device list and act only when the name, id or
 * endpoint and the state still match exactly one device. The launch test inspects the started fake
 * emulator through /proc to check that it is detached and inherits no descriptors.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "core/BootStop.hpp"
#include "core/PrivateState.hpp"
#include "support/FakeTools.hpp"

using namespace korvel;

namespace {

// Upper-case ids as the listing gives them; one test makes a lower-case copy to show that ids are
// matched exactly.
const std::string shutUdid = "11111111-AAAA-4BBB-8CCC-DDDDDDDDDDDD";
const std::string bootedUdid = "22222222-AAAA-4BBB-8CCC-DDDDDDDDDDDD";
const std::string twinUdid = "33333333-AAAA-4BBB-8CCC-DDDDDDDDDDDD";
const std::string twin2Udid = "44444444-AAAA-4BBB-8CCC-DDDDDDDDDDDD";
const std::string stoppingUdid = "55555555-AAAA-4BBB-8CCC-DDDDDDDDDDDD";
const std::string ios182 = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string adbPrefix = "[-H][127.0.0.1][-P][5037]";
const std::string listCall = "[simctl][list][devices][-j]";

// Five simulators under one runtime: one shut down, one booted, two named Twin in different
// states, and one shutting down.
std::string simulatorListing() {
  auto device = [](const std::string &name, const std::string &udid, const std::string &state) {
    return nlohmann::json{{"name", name}, {"udid", udid}, {"state", state}, {"isAvailable", true}};
  };
  nlohmann::json devices = {{ios182,
                             {device("Shut", shutUdid, "Shutdown"), device("Booted", bootedUdid, "Booted"),
                              device("Twin", twinUdid, "Shutdown"), device("Twin", twin2Udid, "Booted"),
                              device("Stopping", stoppingUdid, "Shutting Down")}}};
  return nlohmann::json{{"devices", devices}}.dump();
}

// An SDK whose emulator lists Idle and Running, where Running is emulator-5554
// with transport id 3.
struct AndroidFixture {
  test::StateFixture state;
  test::FakeSdk sdk;
  // boot and stop take no paths, so they resolve the SDK from the environment set here.
  // ANDROID_SDK_ROOT is removed so only the fake SDK can be found.
  test::ScopedEnv androidHome{"ANDROID_HOME", sdk.sdk()};
  test::ScopedEnv sdkRoot{"ANDROID_SDK_ROOT", std::nullopt};

  AndroidFixture() {
    sdk.avds("Idle\nRunning\n");
    sdk.processes("100 /sdk/emulator/qemu/qemu-system-x86_64 -avd Running -no-window\n");
    sdk.adbDevices("List of devices attached\nemulator-5554 device product:x transport_id:3\n");
    sdk.avdName("emulator-5554", "Running\r\nOK\r\n");
  }
};

// Polls until the fake emulator has written its pid, and gives nullopt if that never happens
// within test::eventually's wait.
std::optional<pid_t> waitForPidFile(const std::string &file) {
  std::string text;
  if (!test::eventually([&] { return test::exists(file) && !(text = test::readFile(file)).empty(); }))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

// "fd -> target" for each descriptor of pid above 2.
std::vector<std::string> openDescriptorsAbove2(pid_t pid) {
  std::vector<std::string> found;
  std::error_code error;
  // If the /proc folder is gone, error is set and the loop sees no entries instead of throwing.
  for (const auto &entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::stoi(entry.path().filename().string()) <= 2)
      continue;
    std::error_code linkError;
    found.push_back(entry.path().filename().string() + " -> " +
                    std::filesystem::read_symlink(entry.path(), linkError).string());
  }
  return found;
}

// The parent process id from /proc/PID/stat ("pid (comm) state ppid ...").
pid_t parentOf(pid_t pid) {
  auto stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
  // comm may itself hold spaces or parentheses, so the fields are taken from two characters after
  // the last ')'. For example, "12 (a b) S 7 ..." gives "S 7 ...", and skipping the state word
  // leaves 7.
  auto fields = stat.substr(stat.rfind(')') + 2);
  return static_cast<pid_t>(std::stol(fields.substr(fields.find(' ') + 1)));
}

} // namespace

// Accepted: 8-4-4-4-12 hex digits in either case. Refused: missing or shifted dashes, a wrong
// length, a non-hex digit, braces, surrounding whitespace, and option-like text.
TEST(BootStop, RecognisesStandardUUIDText) {
  EXPECT_TRUE(Devices::isUUID("A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C23"));
  EXPECT_TRUE(Devices::isUUID("a1f3c5e7-0b2d-4f68-9a1c-3e5f7b9d1c23"));
  for (const char *bad :
       {"", "A1F3C5E70B2D4F689A1C3E5F7B9D1C23", "A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C2",
        "A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C234", "G1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C23",
        "A1F3C5E70-B2D-4F68-9A1C-3E5F7B9D1C23", "{A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C2}",
        " A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C2", "A1F3C5E7-0B2D-4F68-9A1C-3E5F7B9D1C23\n", "--help", "-x"})
    EXPECT_FALSE(Devices::isUUID(bad)) << bad;
}

TEST(BootStop, SimulatorRefusalsRunNoCommand) {
  KORVEL_REQUIRE_RUNNER();
  struct Case {
    const char *what;
    bool boot; // else stop
    std::string name;
    std::optional<std::string> udid;
    bool listsFirst; // the list is read before the refusal
  };
  std::string lowercase = shutUdid;
  for (auto &c : lowercase)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first three cases fail the UUID check and list nothing. The rest pass it, so the listing
  // is read and then refused on name, exact id, state or uniqueness. The lower-case copy of a
  // listed id is refused after listing.
  const std::vector<Case> cases = {
      {"boot without udid", true, "Shut", std::nullopt, false},
      {"boot with a udid that is not a UUID", true, "Shut", "--help", false},
      {"stop with a udid that is not a UUID", false, "Booted", "not-a-uuid", false},
      {"boot with the udid in another letter case", true, "Shut", lowercase, true},
      {"boot a booted simulator", true, "Booted", bootedUdid, true},
      {"boot a simulator that is shutting down", true, "Stopping", stoppingUdid, true},
      {"boot an ambiguous name", true, "Twin", twinUdid, true},
      {"stop an ambiguous name", false, "Twin", twin2Udid, true},
      {"boot a name that is gone", true, "Gone", shutUdid, true},
      {"boot a name whose udid changed", true, "Shut", bootedUdid, true},
      {"stop a shut-down simulator", false, "Shut", shutUdid, true},
      {"stop a simulator that is shutting down", false, "Stopping", stoppingUdid, true},
  };
  for (const auto &c : cases) {
    test::FakeXcrun xcrun;
    xcrun.output("list-devices", simulatorListing());
    bool answer = c.boot ? Devices::boot(DeviceKind::ios, c.name, c.udid)
                         : Devices::stop(DeviceKind::ios, c.name, c.udid, std::nullopt);
    EXPECT_FALSE(answer) << c.what;
    EXPECT_EQ(xcrun.log(), c.listsFirst ? std::vector<std::string>{listCall} : std::vector<std::string>{})
        << c.what;
  }
  // The list itself unavailable.
  test::FakeXcrun xcrun;
  xcrun.output("list-devices", simulatorListing());
  // With the listing failing, each call reads it once and then refuses.
  xcrun.status("list-devices", 72);
  EXPECT_FALSE(Devices::boot(DeviceKind::ios, "Shut", shutUdid));
  EXPECT_FALSE(Devices::stop(DeviceKind::ios, "Booted", bootedUdid, std::nullopt));
  EXPECT_EQ(xcrun.log(), (std::vector<std::string>{listCall, listCall}));
}

TEST(BootStop, BootsAndStopsSimulatorsByUdid) {
  KORVEL_REQUIRE_RUNNER();
  test::FakeXcrun xcrun;
  xcrun.output("list-devices", simulatorListing());
  EXPECT_TRUE(Devices::boot(DeviceKind::ios, "Shut", shutUdid));
  EXPECT_TRUE(Devices::stop(DeviceKind::ios, "Booted", bootedUdid, AndroidEndpoint{"emulator-5554", 1}));
  // Boot runs simctl bootstatus with -b and stop runs simctl shutdown, each after a fresh listing.
  // The Android endpoint passed to the iOS stop is not used.
  EXPECT_EQ(xcrun.log(), (std::vector<std::string>{listCall, "[simctl][bootstatus][" + shutUdid + "][-b]",
                                                   listCall, "[simctl][shutdown][" + bootedUdid + "]"}));

  xcrun.status("bootstatus", 149);
  xcrun.status("shutdown", 1);
  EXPECT_FALSE(Devices::boot(DeviceKind::ios, "Shut", shutUdid));
  EXPECT_FALSE(Devices::stop(DeviceKind::ios, "Booted", bootedUdid, std::nullopt));
  // Both failing commands still ran: two rounds of listing plus action make 8 calls.
  EXPECT_EQ(xcrun.log().size(), 8u);
}

TEST(BootStop, AndroidRefusalsRunNoCommand) {
  KORVEL_REQUIRE_RUNNER();
  struct Case {
    const char *what;
    bool boot;
    std::string name;
    std::optional<AndroidEndpoint> endpoint;
  };
  // Boot refuses a running or unknown AVD after -list-avds. Stop refuses unless the given serial
  // and transport id match the emulator now running that AVD.
  const std::vector<Case> cases = {
      {"boot a running AVD", true, "Running", std::nullopt},
      {"boot an AVD that does not exist", true, "Missing", std::nullopt},
      {"stop without an endpoint", false, "Running", std::nullopt},
      {"stop after the transport id changed", false, "Running", AndroidEndpoint{"emulator-5554", 2}},
      {"stop with another serial", false, "Running", AndroidEndpoint{"emulator-5556", 3}},
      {"stop an AVD that is not running", false, "Idle", AndroidEndpoint{"emulator-5554", 3}},
  };
  for (const auto &c : cases) {
    AndroidFixture fixture;
    bool answer = c.boot ? Devices::boot(DeviceKind::android, c.name, std::nullopt)
                         : Devices::stop(DeviceKind::android, c.name, std::nullopt, c.endpoint);
    EXPECT_FALSE(answer) << c.what;
    EXPECT_EQ(fixture.sdk.emulatorLog(),
              c.boot ? std::vector<std::string>{"[-list-avds]"} : std::vector<std::string>{})
        << c.what;
    // No refusal may send an adb kill or leave a launch marker.
    for (const auto &call : fixture.sdk.adbLog())
      EXPECT_EQ(call.find("[kill]"), std::string::npos) << c.what << ": " << call;
    EXPECT_FALSE(test::exists(fixture.sdk.emulatorDir() + "/launched.pid")) << c.what;
  }
}

TEST(BootStop, NoKillWhenTwoEmulatorsAnswerTheSameName) {
  KORVEL_REQUIRE_RUNNER();
  AndroidFixture fixture;
  // A second emulator now answers the same AVD name, so the shown endpoint no longer picks out a
  // single emulator.
  fixture.sdk.adbDevices("List of devices attached\n"
                         "emulator-5554 device product:x transport_id:3\n"
                         "emulator-5556 device product:x transport_id:9\n");
  fixture.sdk.avdName("emulator-5556", "Running\nOK\n");
  EXPECT_FALSE(
      Devices::stop(DeviceKind::android, "Running", std::nullopt, AndroidEndpoint{"emulator-5554", 3}));
  for (const auto &call : fixture.sdk.adbLog())
    EXPECT_EQ(call.find("[kill]"), std::string::npos) << call;
}

TEST(BootStop, StopsTheEmulatorThatWasShown) {
  KORVEL_REQUIRE_RUNNER();
  AndroidFixture fixture;
  // The udid is ignored for Android. Stop re-lists adb devices, confirms the name on the serial,
  // and only then sends emu kill.
  EXPECT_TRUE(Devices::stop(DeviceKind::android, "Running", "not used", AndroidEndpoint{"emulator-5554", 3}));
  EXPECT_EQ(fixture.sdk.adbLog(), (std::vector<std::string>{adbPrefix + "[devices][-l]",
                                                            adbPrefix + "[-s][emulator-5554][emu][avd][name]",
                                                            adbPrefix + "[-s][emulator-5554][emu][kill]"}));
  // A failing kill makes stop report failure.
  fixture.sdk.killStatus("emulator-5554", 1);
  EXPECT_FALSE(
      Devices::stop(DeviceKind::android, "Running", std::nullopt, AndroidEndpoint{"emulator-5554", 3}));
}

TEST(BootStop, LaunchedEmulatorIsDetachedAndHoldsNoDescriptorOfOurs) {
  KORVEL_REQUIRE_RUNNER();
  AndroidFixture fixture;
  const std::string lockFile = fixture.state.stateDir() + "/lock";
  PrivateState::prepareDirectory(fixture.state.stateDir());

  // A descriptor some library opened without close-on-exec must not leak
  // either.
  int stray = ::open(lockFile.c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(stray, 0);
  bool booted = false;
  // Boot runs while the file lock is held, so if the emulator inherited the lock descriptor, the
  // lock would stay held after the body ends.
  withFileLock(lockFile, lockWaitSeconds, true,
               [&] { booted = Devices::boot(DeviceKind::android, "Idle", {}); });
  ::close(stray);
  ASSERT_TRUE(booted);
  auto pid = waitForPidFile(fixture.sdk.emulatorDir() + "/launched.pid");
  ASSERT_TRUE(pid) << "the fake emulator never started";
  EXPECT_EQ(fixture.sdk.emulatorLog(), (std::vector<std::string>{"[-list-avds]", "[-avd][Idle]"}));

  // Our lock was released when the body ended; a fresh pass must get it at
  // once, which it would not if the emulator had inherited the descriptor.
  EXPECT_NO_THROW(withFileLock(lockFile, 0, true, [] {}));
  // Only stdin, stdout and stderr may stay open. The program loader opens
  // files for a moment while the fake execs sleep, so look until the set
  // settles; a leaked descriptor never goes away.
  std::vector<std::string> extra;
  EXPECT_TRUE(test::eventually([&] { return (extra = openDescriptorsAbove2(*pid)).empty(); }))
      << ::testing::PrintToString(extra);
  EXPECT_NE(getsid(*pid), getsid(0)) << "the emulator runs in a session of its own";
  EXPECT_NE(parentOf(*pid), getpid()) << "the emulator is not our child, so nothing of ours must reap it";

  // The fake emulator records the environment it was started with. It matches emulatorEnvironment,
  // with the AVD folder defaulting under the fixture's home.
  auto environment = test::readFile(fixture.sdk.emulatorDir() + "/launched.env");
  EXPECT_NE(environment.find("ANDROID_HOME=" + fixture.sdk.sdk() + "\n"), std::string::npos);
  EXPECT_NE(environment.find("ANDROID_AVD_HOME=" + fixture.state.home() + "/.android/avd\n"),
            std::string::npos);
  EXPECT_NE(environment.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);

  ::kill(*pid, SIGKILL);
}

TEST(BootStop, EmulatorThatCannotStartIsAFailedBoot) {
  KORVEL_REQUIRE_RUNNER();
  AndroidFixture fixture;
  // The listing succeeds, then the program stops being executable, so the
  // launch itself fails (execve refuses a file without execute bits, even
  // for root).
  test::writeFile(fixture.sdk.emulatorPath(), "#!/bin/sh\nprintf 'Idle\\n'\nchmod a-x \"$0\"\n", 0755);
  EXPECT_FALSE(Devices::boot(DeviceKind::android, "Idle", std::nullopt));
  EXPECT_EQ(test::fileMode(fixture.sdk.emulatorPath()) & 0111, 0)
      << "the listing ran, so the launch was tried";
}

// The menu may hold a name spelled otherwise (composed or decomposed) than
// the tools print it: boot and stop still find the very device, and the
// running emulator is matched to its AVD across the three Android tools.
TEST(BootStop, FindsTheDeviceWhateverTheSpellingOfItsName) {
  KORVEL_REQUIRE_RUNNER();
  // The same word in composed and decomposed form. The emulator lists the decomposed spelling,
  // while pgrep and adb report the composed one.
  const std::string composed = "Caf\u00e9", decomposed = "Cafe\u0301";
  {
    test::FakeXcrun xcrun;
    xcrun.output(
        "list-devices",
        nlohmann::json{
            {"devices", {{ios182, {{{"name", decomposed}, {"udid", shutUdid}, {"state", "Shutdown"}}}}}}}
            .dump());
    EXPECT_TRUE(Devices::boot(DeviceKind::ios, composed, shutUdid));
    EXPECT_EQ(xcrun.log(),
              (std::vector<std::string>{listCall, "[simctl][bootstatus][" + shutUdid + "][-b]"}));
  }
  AndroidFixture fixture;
  fixture.sdk.avds("Idle\n" + decomposed + "\n");
  fixture.sdk.processes("100 /sdk/emulator/qemu/qemu-system-x86_64 -avd " + composed + " -no-window\n");
  fixture.sdk.avdName("emulator-5554", composed + "\r\nOK\r\n");
  auto inventory = Devices::androidInventory(Devices::AndroidPaths(), true);
  ASSERT_TRUE(inventory);
  // The inventory keeps the spelling that -list-avds printed, yet matches the pgrep and adb
  // spelling to it and gives it the endpoint.
  EXPECT_EQ(*inventory,
            (std::vector<AndroidDevice>{{"Idle", false, std::nullopt},
                                        {decomposed, true, AndroidEndpoint{"emulator-5554", 3}}}));
  // Stopping with the listed spelling still reaches the kill of emulator-5554.
  EXPECT_TRUE(
      Devices::stop(DeviceKind::android, decomposed, std::nullopt, AndroidEndpoint{"emulator-5554", 3}));
  EXPECT_EQ(fixture.sdk.adbLog().back(), adbPrefix + "[-s][emulator-5554][emu][kill]");
}
