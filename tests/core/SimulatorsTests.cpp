/*
 * Tests Devices::decodeSimctl, which turns simctl's JSON device listing into SimDevice records
 * sorted by name, one per name. The tests cover which twin wins a name, how the pool comes from
 * the device type in iOS runtimes, which malformed entries are skipped, which shapes reject the
 * whole listing, and how runtime identifiers compare numerically. Devices::simulators is driven
 * through FakeXcrun or overridden tool paths to check the arguments passed, the developer
 * directory, and how failing or missing tools are handled. device builds one entry with defaults,
 * listing wraps runtimes under "devices", and sim builds an expected record.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Simulators.hpp"
#include "support/FakeTools.hpp"

using namespace korvel;
using Devices::Pool;
using nlohmann::json;

namespace {

// The 9-3 runtime shows numeric order: 9 is below 17, although "9" sorts above "1" as text.
const std::string ios182 = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string ios175 = "com.apple.CoreSimulator.SimRuntime.iOS-17-5";
const std::string ios93 = "com.apple.CoreSimulator.SimRuntime.iOS-9-3";
const std::string tvos = "com.apple.CoreSimulator.SimRuntime.tvOS-18-2";

// The defaults give an available, shut-down iPhone-16, which lands in the ios pool.
json device(const std::string &name, const std::string &udid, const std::string &state = "Shutdown",
            const std::string &type = "com.apple.CoreSimulator.SimDeviceType.iPhone-16") {
  return {{"name", name},
          {"udid", udid},
          {"state", state},
          {"isAvailable", true},
          {"deviceTypeIdentifier", type}};
}

std::string listing(const json &runtimes) { return json{{"devices", runtimes}}.dump(); }

// The fields follow SimDevice's order: name, udid, booted, isShutdown, pool, ambiguous.
SimDevice sim(std::string name, std::string udid, bool booted, bool isShutdown, std::optional<Pool> pool,
              bool ambiguous = false) {
  return SimDevice{std::move(name), std::move(udid), booted, isShutdown, pool, ambiguous};
}

} // namespace

TEST(Simulators, DecodesTheRealisticFixture) {
  // Six entries are expected, in name order.
  auto list = Devices::decodeSimctl(test::toolOutputFixture("simctl-list-devices.json"));
  ASSERT_TRUE(list);
  std::vector<SimDevice> expected = {
      // watchOS runtime: no pool.
      sim("Apple Watch Ultra 2 (49mm)", "1019C538-2824-40D1-9174-24B9F2829073", false, true, std::nullopt),
      sim("Dev iPad", "23C82DE2-E5AB-4351-A39F-BED7AE816EEB", false, true, Pool::ipad),
      // Booted in 18.1 and available in 17.4 too.
      sim("Dev iPhone 1", "B96BF98C-8777-46F2-AF74-B9D8DD5B8255", true, false, Pool::ios, true),
      // Its 17.4 twin is unavailable, so the name is not ambiguous.
      sim("Dev iPhone 2", "77F82B58-946E-4D87-A83A-B6AC063ED47B", false, true, Pool::ios),
      // The device type decides the pool, not the name; "Shutting Down" is neither state.
      sim("Dev iPhone Duo", "64355D51-DA00-444F-A953-03FD59F73514", false, false, Pool::ios),
      // No device type: the name stands in for it.
      sim("Review iPad mini", "90D77598-EED7-47BE-84B6-145D9C5795D5", false, false, Pool::ipad),
  };
  EXPECT_EQ(*list, expected);
}

TEST(Simulators, ChoosesOneSimulatorPerName) {
  struct Case {
    const char *what;
    json runtimes;
    SimDevice expected;
  };
  // This entry is booted but unavailable, so it must not win over the available twin.
  json unavailableBooted = device("Dev iPhone 1", "00000000-0000-0000-0000-000000000000", "Booted");
  unavailableBooted["isAvailable"] = false;
  // ambiguous is true when more than one available entry shares the name, and an unavailable twin
  // does not count.
  const std::vector<Case> cases = {
      {"newest runtime wins by numeric order (18.2 > 17.5 > 9.3)",
       {{ios93, {device("Dev iPhone 1", "93")}},
        {ios175, {device("Dev iPhone 1", "175")}},
        {ios182, {device("Dev iPhone 1", "182")}}},
       sim("Dev iPhone 1", "182", false, true, Pool::ios, true)},
      {"a booted twin in an older runtime wins",
       {{ios182, {device("Dev iPhone 1", "182")}}, {ios175, {device("Dev iPhone 1", "175", "Booted")}}},
       sim("Dev iPhone 1", "175", true, false, Pool::ios, true)},
      {"lowest udid wins within one runtime, whatever the array order",
       {{ios182, {device("Dev iPhone 1", "B-udid"), device("Dev iPhone 1", "A-udid")}}},
       sim("Dev iPhone 1", "A-udid", false, true, Pool::ios, true)},
      {"an unavailable twin is ignored completely, even when booted",
       {{ios182, {device("Dev iPhone 1", "182"), unavailableBooted}}},
       sim("Dev iPhone 1", "182", false, true, Pool::ios, false)},
      {"no state: neither booted nor shut down",
       {{ios182, {{{"name", "X"}, {"udid", "1"}}}}},
       sim("X", "1", false, false, Pool::ios)},
      {"a non-boolean isAvailable keeps the device",
       {{ios182, {{{"name", "X"}, {"udid", "1"}, {"isAvailable", "false"}, {"state", "Booted"}}}}},
       sim("X", "1", true, false, Pool::ios)},
  };
  for (const auto &c : cases) {
    auto list = Devices::decodeSimctl(listing(c.runtimes));
    ASSERT_TRUE(list) << c.what;
    // Every twin shares one name, so each listing must yield exactly one record.
    ASSERT_EQ(list->size(), 1u) << c.what;
    EXPECT_EQ(list->front(), c.expected) << c.what;
  }
}

// An iOS runtime is matched by its exact, case-sensitive prefix. A type containing "ipad" in any
// case gives ipad, which is tested before duo. Without a type the name decides. A tvOS runtime, or
// "ios" in lower case, gives no pool.
TEST(Simulators, PoolsComeFromTheDeviceTypeInIOSRuntimes) {
  struct Case {
    std::string runtime;
    json device;
    std::optional<Pool> pool;
  };
  const std::vector<Case> cases = {
      {ios182, device("A", "1", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.iPad-Pro"), Pool::ipad},
      {ios182, device("A", "1", "Shutdown", "custom.IPAD.type"), Pool::ipad},
      {ios182, device("A", "1", "Shutdown", "my-iphone-duo"), Pool::duo},
      {ios182, device("A", "1", "Shutdown", "iPad-Duo"), Pool::ipad}, // iPad is tested first
      {ios182, device("A", "1", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.iPhone-16"), Pool::ios},
      {tvos, device("A", "1", "Shutdown", "iPad-Pro"), std::nullopt},
      {"com.apple.CoreSimulator.SimRuntime.ios-18-2", device("A", "1", "Shutdown", "iPad"), std::nullopt},
      {ios182, {{"name", "Dev iPhone Duo"}, {"udid", "1"}}, Pool::duo}, // no type: the name
  };
  for (const auto &c : cases) {
    auto list = Devices::decodeSimctl(listing({{c.runtime, {c.device}}}));
    ASSERT_TRUE(list && list->size() == 1) << c.device.dump();
    EXPECT_EQ(list->front().pool, c.pool) << c.runtime << " " << c.device.dump();
  }
}

// A numeric name, a missing udid and a missing name each drop their entry. Code-point order puts
// "B" (0x42) before "D" before "b" (0x62), and "Dev iPhone 10" before "Dev iPhone 9" because '1'
// is below '9'.
TEST(Simulators, SkipsEntriesWithoutStringNameOrUdidAndSortsNamesByCodePoint) {
  json runtimes = {{ios182,
                    {device("b", "1"),
                     device("Dev iPhone 10", "2"),
                     device("Dev iPhone 9", "3"),
                     device("B", "4"),
                     {{"name", 5}, {"udid", "6"}},
                     {{"name", "no udid"}},
                     {{"udid", "7"}, {"state", "Booted"}}}}};
  auto list = Devices::decodeSimctl(listing(runtimes));
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto &d : *list)
    names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Dev iPhone 10", "Dev iPhone 9", "b"}));
}

TEST(Simulators, ReadsOnlyTheTopLevelFieldsOfEachDevice) {
  // Nested values that look like device fields must not leak into the device,
  // and a repeated key counts with its last value, as in a parsed document.
  auto list = Devices::decodeSimctl(R"({
    "meta": {"devices": {"x": [{"name": "Ghost", "udid": "9"}]}},
    "devices": {
      "com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
        {"name": "A", "udid": "1", "extra": {"name": "B", "state": "Booted", "isAvailable": false},
         "list": [{"udid": "0"}, ["Booted"]], "state": "Shutdown"},
        {"name": "C", "udid": "2", "name": 7},
        {"name": "D", "udid": "3", "isAvailable": false, "isAvailable": true, "state": "Booted", "state": null}
      ]
    }
  })");
  ASSERT_TRUE(list);
  // C's last name is 7, so C is skipped. D's last isAvailable is true and its last state is null,
  // so D is neither booted nor shut down.
  EXPECT_EQ(*list, (std::vector<SimDevice>{sim("A", "1", false, true, Pool::ios),
                                           sim("D", "3", false, false, Pool::ios)}));
  auto lastDevicesWins =
      Devices::decodeSimctl(R"({"devices": 1, "devices": {"r": [{"name": "A", "udid": "1"}]}})");
  ASSERT_TRUE(lastDevicesWins);
  EXPECT_EQ(lastDevicesWins->size(), 1u);
  // Here the last "devices" is an array, so the whole listing is rejected.
  EXPECT_FALSE(Devices::decodeSimctl(R"({"devices": {"r": []}, "devices": [1]})"));
  auto lastRuntimeWins = Devices::decodeSimctl(R"({"devices": {"r": 5, "r": [{"name": "A", "udid": "1"}]}})");
  ASSERT_TRUE(lastRuntimeWins);
  EXPECT_EQ(lastRuntimeWins->size(), 1u);
}

// Every one of these makes decodeSimctl return nullopt and parseSimctl return an empty list. An
// empty devices object or an empty runtime array is a valid empty list instead, and extra
// top-level keys are allowed.
TEST(Simulators, OutputOfAnotherShapeMakesTheWholeListUnavailable) {
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"empty output", ""},
      {"not JSON", "Unable to locate DeviceSupport directory"},
      {"truncated", R"({"devices": {"x": [)"},
      {"top level is an array", "[]"},
      {"no devices key", R"({"runtimes": {}})"},
      {"devices is an array", R"({"devices": []})"},
      {"a runtime value is an object", R"({"devices": {"a": [], "b": {"name": "x"}}})"},
      {"a runtime array holds a non-object", R"({"devices": {"a": [{"name": "x", "udid": "1"}, 3]}})"},
      {"a runtime value is null", R"({"devices": {"a": null}})"},
      {"a top-level scalar", "1"},
      {"trailing garbage", R"({"devices": {}} x)"},
      {"two documents", R"({"devices": {}}{"devices": {}})"},
      {"invalid UTF-8 in a string", "{\"devices\": {\"a\": [{\"name\": \"\xff\", \"udid\": \"1\"}]}}"},
  };
  for (const auto &[what, bytes] : cases) {
    EXPECT_FALSE(Devices::decodeSimctl(bytes)) << what;
    EXPECT_TRUE(Devices::parseSimctl(bytes).empty()) << what;
  }
  auto empty = Devices::decodeSimctl(R"({"devices": {}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto emptyRuntime = Devices::decodeSimctl(R"({"devices": {"a": []}, "extra": 1})");
  ASSERT_TRUE(emptyRuntime);
  EXPECT_TRUE(emptyRuntime->empty());
}

// Digit runs compare as numbers, so leading zeros do not matter ("a007" equals "a7") and runs
// longer than 64 bits still order correctly. A shorter prefix sorts first, and other characters
// compare by byte, so case matters.
TEST(Simulators, NumericComparisonOfRuntimeIdentifiers) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {"iOS-18-2", "iOS-18-0", 1},
      {"iOS-18-0", "iOS-9-3", 1},
      {"iOS-9-3", "iOS-10-0", -1},
      {"iOS-17-5", "iOS-17-5", 0},
      {"iOS-18", "iOS-18-1", -1},
      {"iOS-18", "watchOS-1", -1},
      {"a007", "a7", 0},
      {"a99999999999999999999999", "a100000000000000000000000", -1},
      {"iOS-18-2", "ios-18-2", -1}, // case-sensitive: "O" < "o"
  };
  for (const auto &c : cases) {
    int got = Devices::compareNumeric(c.a, c.b);
    // (got > 0) - (got < 0) maps any result to -1, 0 or 1. The reversed call must give the
    // opposite sign.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    int back = Devices::compareNumeric(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(Simulators, AsksSimctlWithTheDeveloperDirectory) {
  KORVEL_REQUIRE_RUNNER();
  test::TempDir developer;
  test::ScopedEnv developerDir("DEVELOPER_DIR", developer.path());
  test::FakeXcrun xcrun;
  xcrun.output("list-devices", test::toolOutputFixture("simctl-list-devices.json"));

  auto list = Devices::simulators();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 6u);
  // One call only, with the arguments simctl list devices -j, and the call sees DEVELOPER_DIR
  // unchanged.
  EXPECT_EQ(xcrun.log(), (std::vector<std::string>{"[simctl][list][devices][-j]"}));
  EXPECT_EQ(xcrun.developerDirs(), (std::vector<std::string>{developer.path()}));
}

// Simulators whose names differ only in Unicode composition share one name:
// one entry, flagged ambiguous, named as the chosen simulator spells it, in
// the name order of that spelling.
TEST(Simulators, CanonicallyEquivalentNamesAreOneName) {
  // The decomposed twin is booted in the newer runtime, so it wins and keeps its spelling. "Cafe"
  // is a prefix of that spelling and sorts first.
  const std::string composed = "Caf\u00e9", decomposed = "Cafe\u0301";
  auto list = Devices::decodeSimctl(listing({{ios182, {device(decomposed, "2", "Booted")}},
                                             {ios175, {device(composed, "1"), device("Cafe", "3")}}}));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<SimDevice>{sim("Cafe", "3", false, true, Pool::ios),
                                           sim(decomposed, "2", true, false, Pool::ios, true)}));
}

TEST(Simulators, AFailingToolGivesNoList) {
  KORVEL_REQUIRE_RUNNER();
  {
    test::FakeXcrun xcrun;
    // A nonzero exit gives no list even when the output is valid, and the tool is run only once.
    xcrun.output("list-devices", listing({{ios182, {device("A", "1")}}}));
    xcrun.status("list-devices", 1);
    EXPECT_FALSE(Devices::simulators());
    EXPECT_EQ(xcrun.log().size(), 1u);
  }
  {
    test::FakeXcrun xcrun;
    xcrun.output("list-devices", "xcrun: error: unable to find utility \"simctl\"\n");
    EXPECT_FALSE(Devices::simulators());
  }
  // Something at the tool's path that cannot run is a broken tool, not a
  // missing one.
  test::TempDir broken;
  // A dangling link, a directory and a non-executable file all count as present, so simulators can
  // exist, yet running the tool fails.
  for (const auto &make : {std::string("ln -s nowhere xcrun"), std::string("mkdir xcrun"),
                           std::string("printf 'not a program' > xcrun")}) {
    SCOPED_TRACE(make);
    test::sh("cd '" + broken.path() + "' && rm -rf xcrun && " + make);
    ToolPaths paths = Tools::paths();
    paths.xcrun = broken / "xcrun";
    Tools::ScopedOverride override(paths);
    EXPECT_TRUE(Tools::simulatorsCanExist());
    EXPECT_FALSE(Devices::simulators());
  }
}

// Without the simulator tool at its path no simulator can exist on this
// machine: the list is there and empty, and nothing is run.
TEST(Simulators, NoToolMeansNoSimulators) {
  test::TempDir empty;
  // A missing tool, whether its folder exists or not, means simulatorsCanExist is false and the
  // list is present but empty.
  for (const std::string &path : {empty / "xcrun", empty / "missing/xcrun"}) {
    SCOPED_TRACE(path);
    ToolPaths paths = Tools::paths();
    paths.xcrun = path;
    Tools::ScopedOverride missing(paths);
    EXPECT_FALSE(Tools::simulatorsCanExist());
    auto list = Devices::simulators();
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
  }
}
