/*
 * Tests DevicePools, which holds name lists per pool and validates, reads and saves the
 * sharedPools entry of config.json. Also tests PoolInventory, which turns the simulators and AVDs
 * found into selectable choices with notes. DevicePools::configuration reads through Config and
 * validates what it finds. Validation failures and malformed shapes share one Failure message,
 * while errors in the file itself pass through as their own exception types.
 */
#include <gtest/gtest.h>

#include "core/DevicePools.hpp"
#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Devices::Pool;

namespace {

using Names = std::map<Pool, std::vector<std::string>>;

// True unless validate throws DevicePools::Failure. Any other exception escapes to the test.
bool valid(const Names &names) {
  try {
    DevicePools(names).validate();
    return true;
  } catch (const DevicePools::Failure &) {
    return false;
  }
}

// Builds a shut-down simulator with a fixed udid. A pool of nullopt means the simulator belongs to
// no pool.
SimDevice sim(std::string name, std::optional<Pool> pool = Pool::ios, bool ambiguous = false) {
  SimDevice device;
  device.name = std::move(name);
  device.udid = "00000000-0000-0000-0000-000000000001";
  device.isShutdown = true;
  device.pool = pool;
  device.isAmbiguous = ambiguous;
  return device;
}

AndroidDevice avd(std::string name) { return AndroidDevice{std::move(name), false, std::nullopt}; }

// One message covers every invalid sharedPools form and every validate failure (see the check
// after the cases).
const std::string invalidText = "共用端末の設定を読めません。config.json の sharedPools を確認してください。";

} // namespace

TEST(DevicePools, Validate) {
  struct Case {
    const char *label;
    Names names;
    bool ok;
  };
  // Names must be unique across all pools of both kinds, where canonically equivalent Unicode
  // spellings count as equal (a precomposed é and an e followed by a combining accent clash).
  // Empty names and any line break (LF, CR, VT, NEL, U+2028, U+2029) fail. Blank or padded names
  // and tabs pass.
  const Case cases[] = {
      {"nothing", {}, true},
      {"empty pools", {{Pool::ios, {}}, {Pool::android, {}}}, true},
      {"blank and padded names pass", {{Pool::ios, {" ", " Dev iPhone 1 "}}}, true},
      {"same name in both kinds' pools", {{Pool::ios, {"X"}}, {Pool::android, {"X"}}}, false},
      {"duplicate across ios and duo", {{Pool::ios, {"A", "B"}}, {Pool::duo, {"B"}}}, false},
      {"duplicate in one pool", {{Pool::ipad, {"A", "A"}}}, false},
      {"canonically equivalent duplicate", {{Pool::ios, {"Caf\u00e9"}}, {Pool::duo, {"Cafe\u0301"}}}, false},
      {"empty name", {{Pool::android, {"Dev_Pixel", ""}}}, false},
      {"line feed", {{Pool::ios, {"Dev\niPhone"}}}, false},
      {"carriage return line feed", {{Pool::ios, {"Dev\r\n"}}}, false},
      {"vertical tab", {{Pool::ios, {"a\vb"}}}, false},
      {"next line", {{Pool::ios, {"a\u0085b"}}}, false},
      {"line separator", {{Pool::duo, {"a\u2028"}}}, false},
      {"paragraph separator", {{Pool::duo, {"\u2029a"}}}, false},
      {"tab is no line break", {{Pool::duo, {"a\tb"}}}, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(valid(c.names), c.ok) << c.label;
  EXPECT_STREQ(DevicePools::Failure::invalid().what(), invalidText.c_str());
}

TEST(DevicePools, ConfigurationFromConfigFile) {
  struct Case {
    const char *label;
    std::string config;
    std::optional<Names> expected; // absent with error: the error text
    std::string error;
  };
  // A missing key gives nullopt. Only the pool keys that are present appear, each list keeping its
  // file order. A wrong case, an unknown pool, a non-string entry, a non-array list, a non-object
  // value, a null and a cross-pool duplicate all give the shared message, so configuration also
  // runs validation.
  const Case cases[] = {
      {"no key", R"({"androidHome":"/sdk"})", std::nullopt, ""},
      {"only ios, empty", R"({"sharedPools":{"ios":[]}})", Names{{Pool::ios, {}}}, ""},
      {"two pools in order", R"({"sharedPools":{"android":["P2","P1"],"duo":["D"]}})",
       Names{{Pool::android, {"P2", "P1"}}, {Pool::duo, {"D"}}}, ""},
      {"wrong case", R"({"sharedPools":{"iOS":[]}})", std::nullopt, invalidText},
      {"unknown pool", R"({"sharedPools":{"watch":["W"]}})", std::nullopt, invalidText},
      {"number in a list", R"({"sharedPools":{"ios":["A",1]}})", std::nullopt, invalidText},
      {"list not an array", R"({"sharedPools":{"ios":"A"}})", std::nullopt, invalidText},
      {"not an object", R"({"sharedPools":[]})", std::nullopt, invalidText},
      {"null", R"({"sharedPools":null})", std::nullopt, invalidText},
      {"duplicates across pools", R"({"sharedPools":{"ios":["A"],"duo":["A"]}})", std::nullopt, invalidText},
  };
  for (const auto &c : cases) {
    StateFixture state;
    PrivateState::prepareDirectory(state.stateDir());
    writeFile(state.stateDir() + "/config.json", c.config, 0600);
    // Error cases expect a DevicePools::Failure with that exact text. Any other exception type
    // fails the test.
    if (!c.error.empty()) {
      try {
        DevicePools::configuration(state.stateDir());
        ADD_FAILURE() << c.label << ": no error";
      } catch (const DevicePools::Failure &failure) {
        EXPECT_EQ(failure.what(), c.error) << c.label;
      }
      continue;
    }
    auto pools = DevicePools::configuration(state.stateDir());
    ASSERT_EQ(pools.has_value(), c.expected.has_value()) << c.label;
    if (pools) {
      EXPECT_EQ(pools->namesByPool, *c.expected) << c.label;
    }
  }

  // Errors of the file itself pass through unchanged.
  StateFixture state;
  // With no file the result is nullopt. A top-level array surfaces as LeaseError and broken JSON
  // as Json::ParseError, not as Failure.
  EXPECT_EQ(DevicePools::configuration(state.stateDir()), std::nullopt) << "no file at all";
  PrivateState::prepareDirectory(state.stateDir());
  writeFile(state.stateDir() + "/config.json", "[]", 0600);
  EXPECT_THROW(DevicePools::configuration(state.stateDir()), LeaseError);
  writeFile(state.stateDir() + "/config.json", "{", 0600);
  EXPECT_THROW(DevicePools::configuration(state.stateDir()), Json::ParseError);
}

TEST(DevicePools, SaveWritesAllFourPoolsAndKeepsOtherKeys) {
  StateFixture state;
  PrivateState::prepareDirectory(state.stateDir());
  const std::string file = state.stateDir() + "/config.json";
  writeFile(file, R"({"androidHome":"/sdk","sharedPools":{"ios":["Old"]},"warnGB":80})", 0600);

  // save replaces sharedPools with all four pools, empty ones included, and keeps the other keys.
  // A slash in a name is escaped as "\/" in the bytes written.
  DevicePools pools(Names{{Pool::android, {"Dev_Pixel", "My/AVD"}}});
  pools.save(state.stateDir());
  const std::string written = readFile(file);
  EXPECT_NE(written.find("\"My\\/AVD\""), std::string::npos) << written;
  EXPECT_EQ(Json::parseOrThrow(written), nlohmann::json::parse(R"({
    "androidHome": "/sdk", "warnGB": 80,
    "sharedPools": {"android": ["Dev_Pixel", "My/AVD"], "duo": [], "ios": [], "ipad": []}})"));
  auto back = DevicePools::configuration(state.stateDir());
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[Pool::android], (std::vector<std::string>{"Dev_Pixel", "My/AVD"}));
  EXPECT_TRUE(back->namesByPool.count(Pool::ipad)) << "saved pools are present, if empty";

  // An invalid set throws before writing, so the file keeps its earlier bytes.
  const std::string before = readFile(file);
  EXPECT_THROW(DevicePools(Names{{Pool::ios, {"A"}}, {Pool::ipad, {"A"}}}).save(state.stateDir()),
               DevicePools::Failure);
  EXPECT_EQ(readFile(file), before);
}

TEST(DevicePools, ContainsLooksOnlyAtPoolsOfTheKind) {
  // contains searches only the pools of the given kind: ios covers iPhone, Duo and iPad, android
  // covers Android. Matching is exact in case and spacing, but canonically equivalent spellings
  // match. A default DevicePools has empty pools.
  const DevicePools &legacy = DevicePools::legacy();
  EXPECT_TRUE(legacy.contains("Dev iPhone", DeviceKind::ios));
  EXPECT_TRUE(legacy.contains("Dev iPad 3", DeviceKind::ios));
  EXPECT_FALSE(legacy.contains("Dev iPad 3", DeviceKind::android));
  EXPECT_TRUE(legacy.contains("Dev_Pixel_4", DeviceKind::android));
  EXPECT_FALSE(legacy.contains("Dev_Pixel_4", DeviceKind::ios));
  EXPECT_FALSE(legacy.contains("dev iphone", DeviceKind::ios));
  EXPECT_FALSE(legacy.contains("Dev iPhone ", DeviceKind::ios));
  EXPECT_TRUE(DevicePools(Names{{Pool::ios, {"Cafe\u0301"}}}).contains("Caf\u00e9", DeviceKind::ios));
  EXPECT_EQ(legacy[Pool::ios].back(), "Dev iPhone");
  EXPECT_TRUE(DevicePools()[Pool::duo].empty());
}

TEST(PoolInventory, NotesSuggestionsAndAvailability) {
  TempDir common;
  // The two simulators with no pool, Watch and Pixel_9, are not offered as choices, but their
  // names still count when checking for clashes.
  const std::vector<SimDevice> sims = {
      sim("Dev iPad", Pool::ipad),
      sim("Dev iPhone Duo", Pool::duo),
      sim("Dev iPhone 1"),
      sim("Twin", Pool::ios, true),
      sim("Ombra UI 3"),
      sim("Watch", std::nullopt),
      sim("Pixel_9", std::nullopt),
  };
  const std::vector<AndroidDevice> avds = {avd("Zed"), avd("Pixel_9"), avd("Dev iPad"), avd("Dev_Pixel"),
                                           avd("Pixel_9")};
  using Choice = PoolInventory::Choice;
  auto choice = [](std::string name, DeviceKind kind, std::optional<Pool> pool, const char *note) {
    return Choice{std::move(name), kind, pool, note ? std::optional<std::string>(note) : std::nullopt};
  };
  const char *same = PoolNotes::duplicate;
  const char *ombra = PoolNotes::ombra;

  // Simulator choices keep their input order. AVD choices come out in name order, with the
  // repeated Pixel_9 listed once. A name found under both kinds, like "Dev iPad", and the
  // ambiguous Twin get the duplicate note and no pool. With a lease store present, slot names get
  // the Ombra note instead.
  auto withStore = PoolInventory::make(sims, avds, LeaseStore(common.path()));
  EXPECT_EQ(withStore.choices, (std::vector<Choice>{
                                   choice("Dev iPad", DeviceKind::ios, std::nullopt, same),
                                   choice("Dev iPhone Duo", DeviceKind::ios, Pool::duo, nullptr),
                                   choice("Dev iPhone 1", DeviceKind::ios, Pool::ios, nullptr),
                                   choice("Twin", DeviceKind::ios, std::nullopt, same),
                                   choice("Ombra UI 3", DeviceKind::ios, std::nullopt, ombra),
                                   choice("Dev iPad", DeviceKind::android, std::nullopt, same),
                                   choice("Dev_Pixel", DeviceKind::android, Pool::android, nullptr),
                                   choice("Pixel_9", DeviceKind::android, std::nullopt, ombra),
                                   choice("Zed", DeviceKind::android, Pool::android, nullptr),
                               }));
  EXPECT_TRUE(withStore.iosAvailable);
  EXPECT_TRUE(withStore.androidAvailable);

  // Without the sibling store slot names are ordinary devices; "Pixel_9"
  // still clashes with the pool-less simulator of the same name.
  auto without = PoolInventory::make(sims, avds, std::nullopt);
  // Without a store, "Ombra UI 3" is an ordinary choice in its simulator's pool. The Pixel_9 AVD
  // now collides with the pool-less simulator of that name.
  EXPECT_EQ(without.choices[4], choice("Ombra UI 3", DeviceKind::ios, Pool::ios, nullptr));
  EXPECT_EQ(without.choices[7], choice("Pixel_9", DeviceKind::android, std::nullopt, same));

  // With no simulator list, iOS is unavailable and only the four distinct AVDs remain. "Dev iPad"
  // no longer clashes, so it lands in the android pool.
  auto noSims = PoolInventory::make(std::nullopt, avds, std::nullopt);
  EXPECT_FALSE(noSims.iosAvailable);
  ASSERT_EQ(noSims.choices.size(), 4u);
  EXPECT_EQ(noSims.choices[0], choice("Dev iPad", DeviceKind::android, Pool::android, nullptr));

  // The id is the kind, a colon, then the name. A choice carrying a note allows no pool.
  EXPECT_EQ(withStore.choices[1].id(), "ios:Dev iPhone Duo");
  EXPECT_EQ(withStore.choices[1].allowed(), (std::vector<Pool>{Pool::ios, Pool::duo}));
  EXPECT_EQ(withStore.choices[6].allowed(), (std::vector<Pool>{Pool::android}));
  EXPECT_TRUE(withStore.choices[0].allowed().empty());
}

// Only built-in names whose device sits in a fitting pool are selected. "Dev iPad 2" in the ios
// pool and "Dev_Pixel_3" as a simulator are left out, while "Dev iPhone" is kept for ios. Names
// keep their input order.
TEST(PoolInventory, InitialSelectionTakesBuiltInNamesThatFit) {
  const std::vector<SimDevice> sims = {
      sim("Dev iPhone Duo", Pool::duo), sim("Dev iPhone 2"),         sim("Dev iPhone"),
      sim("Dev iPad 2", Pool::ios),     sim("Dev iPad", Pool::ipad), sim("Dev_Pixel_3", Pool::ios)};
  auto selection = PoolInventory::make(sims, std::vector<AndroidDevice>{avd("Dev_Pixel_2")}, std::nullopt)
                       .initialSelection();
  EXPECT_EQ(selection.namesByPool, (Names{
                                       {Pool::ios, {"Dev iPhone 2", "Dev iPhone"}},
                                       {Pool::duo, {"Dev iPhone Duo"}},
                                       {Pool::ipad, {"Dev iPad"}},
                                       {Pool::android, {"Dev_Pixel_2"}},
                                   }));
  // An empty inventory still yields all four pools, each of them empty.
  EXPECT_EQ(PoolInventory::make(std::nullopt, std::nullopt, std::nullopt).initialSelection().namesByPool,
            (Names{{Pool::ios, {}}, {Pool::duo, {}}, {Pool::ipad, {}}, {Pool::android, {}}}));
}
