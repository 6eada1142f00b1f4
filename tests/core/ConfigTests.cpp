/*
 * Checks how config.json in the private state directory is read, looked up, written and updated.
 * Config::read takes a directory and returns the top-level object, throwing on bad contents.
 * Config::number, Config::string and Config::configureInstall take no directory, yet the tests
 * inspect state.stateDir(), so each of these calls relies on the StateFixture being alive. Writes
 * go through a lock file beside config.json, and a failed write leaves the file byte for byte as
 * it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/Config.hpp"
#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// The outcome failureOf reports; none means the call returned normally.
enum class Failure { none, parse, unreadable };

// How a call failed, in the two ways config.json can be bad.
Failure failureOf(const std::function<void()> &call) {
  // Any other exception type propagates and fails the test. A LeaseError of a different kind still
  // maps to unreadable, but it also records a non-fatal failure.
  try {
    call();
    return Failure::none;
  } catch (const Json::ParseError &) {
    return Failure::parse;
  } catch (const LeaseError &error) {
    EXPECT_EQ(error.kind(), LeaseError::Kind::unreadable);
    return Failure::unreadable;
  }
}

// Prepares the directory through PrivateState before writing, and uses mode 0600, the same mode
// configureInstall leaves behind.
void putConfig(const StateFixture &state, const std::string &bytes) {
  PrivateState::prepareDirectory(state.stateDir());
  writeFile(state.stateDir() + "/config.json", bytes, 0600);
}

// Each entry is either not valid JSON or valid JSON whose top level is a scalar or null. Both read
// and configureInstall report all of them as Json::ParseError, while a top-level array is reported
// as a LeaseError instead.
const std::string brokenFiles[] = {"", "{\"a\":", "not json", "5", "\"text\"", "null"};

} // namespace

TEST(Config, ReadGivesTheTopLevelObject) {
  struct Case {
    std::optional<std::string> file;
    nlohmann::json expected;
  };
  // No file at all reads as an empty object. Escaped slashes such as "\/" come back as plain "/".
  for (const Case &c : {
           Case{std::nullopt, nlohmann::json::object()},
           Case{"{}", nlohmann::json::object()},
           Case{R"({"androidHome" : "\/sdk\/x", "warnGB": 80, "flag": true})",
                {{"androidHome", "/sdk/x"}, {"warnGB", 80}, {"flag", true}}},
       }) {
    StateFixture state;
    if (c.file)
      putConfig(state, *c.file);
    EXPECT_EQ(Config::read(state.stateDir()), c.expected) << c.file.value_or("(no file)");
  }
  // Reading through a state directory that does not exist still gives an empty object and creates
  // nothing.
  StateFixture noFolder;
  EXPECT_EQ(Config::read(noFolder.stateDir()), nlohmann::json::object());
  EXPECT_FALSE(exists(noFolder.stateDir()));
}

TEST(Config, ReadRefusesWhatIsNotAnObject) {
  for (const auto &bytes : brokenFiles) {
    StateFixture state;
    putConfig(state, bytes);
    EXPECT_EQ(failureOf([&] { Config::read(state.stateDir()); }), Failure::parse) << bytes;
  }
  StateFixture state;
  putConfig(state, "[1, 2]");
  // The array case checks the full message text, which ends with the path of config.json.
  try {
    Config::read(state.stateDir());
    ADD_FAILURE() << "an array was accepted";
  } catch (const LeaseError &error) {
    EXPECT_EQ(std::string(error.what()), "予約のファイルを読めません: " + state.stateDir() + "/config.json");
  }
}

TEST(Config, NumberAndStringLookups) {
  struct Case {
    std::optional<std::string> file;
    std::optional<double> number;
    std::optional<std::string> string;
  };
  // A boolean true reads as the number 1.0, and the string "80" is not a number. A null value, a
  // missing key, a top-level array and an unparsable file all give nullopt from both lookups,
  // where read would throw.
  for (const Case &c : {
           Case{std::nullopt, std::nullopt, std::nullopt},
           Case{R"({"warnGB": 80})", 80.0, std::nullopt},
           Case{R"({"warnGB": 12.5})", 12.5, std::nullopt},
           Case{R"({"warnGB": true})", 1.0, std::nullopt},
           Case{R"({"warnGB": "80"})", std::nullopt, "80"},
           Case{R"({"warnGB": null})", std::nullopt, std::nullopt},
           Case{R"({"other": 80})", std::nullopt, std::nullopt},
           Case{R"(["warnGB", 80])", std::nullopt, std::nullopt},
           Case{"{broken", std::nullopt, std::nullopt},
       }) {
    StateFixture state;
    if (c.file)
      putConfig(state, *c.file);
    EXPECT_EQ(Config::number("warnGB"), c.number) << c.file.value_or("(no file)");
    EXPECT_EQ(Config::string("warnGB"), c.string) << c.file.value_or("(no file)");
  }
  StateFixture state;
  EXPECT_EQ(Config::loginOffMarker(), state.stateDir() + "/login-off");
}

TEST(Config, ConfigureInstallWritesTheExactForm) {
  struct Case {
    std::string name;
    std::optional<std::string> before;
    std::string ombra, sdk, avd;
    std::string after;
  };
  // Expected output: keys sorted, two-space indent, " : " between key and value, slashes escaped
  // as "\/", and no trailing newline. An empty argument leaves its key untouched, so in the second
  // case only androidHome changes and ombraGitCommonDir stays "/o".
  const std::vector<Case> cases = {
      {"all three into a new file", std::nullopt, "/repo/.git", "/sdk", "/Users/me/.android/avd",
       "{\n"
       "  \"androidAvdHome\" : \"\\/Users\\/me\\/.android\\/avd\",\n"
       "  \"androidHome\" : \"\\/sdk\",\n"
       "  \"ombraGitCommonDir\" : \"\\/repo\\/.git\"\n"
       "}"},
      {"one value, other keys kept and sorted",
       R"({"zeta": 1, "sharedPools": {"ios": ["Dev iPhone 1"], "android": []}, "androidHome": "/old",)"
       R"( "warnGB": 80.5, "flag": true, "ombraGitCommonDir": "/o"})",
       "", "/new sdk", "",
       "{\n"
       "  \"androidHome\" : \"\\/new sdk\",\n"
       "  \"flag\" : true,\n"
       "  \"ombraGitCommonDir\" : \"\\/o\",\n"
       "  \"sharedPools\" : {\n"
       "    \"android\" : [],\n"
       "    \"ios\" : [\n"
       "      \"Dev iPhone 1\"\n"
       "    ]\n"
       "  },\n"
       "  \"warnGB\" : 80.5,\n"
       "  \"zeta\" : 1\n"
       "}"},
      {"values are not validated", std::nullopt, "relative", "", "",
       "{\n  \"ombraGitCommonDir\" : \"relative\"\n}"},
      {"invalid UTF-8 is repaired, not written", std::nullopt, "", "/sd\xFFk", "",
       "{\n  \"androidHome\" : \"\\/sd\xEF\xBF\xBDk\"\n}"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture state;
    if (c.before)
      putConfig(state, *c.before);
    Config::configureInstall(c.ombra, c.sdk, c.avd);
    const std::string file = state.stateDir() + "/config.json";
    EXPECT_EQ(readFile(file), c.after);
    EXPECT_EQ(fileMode(file), 0600);
    EXPECT_EQ(fileMode(state.stateDir()), 0700);
    // Only config.json and the lock remain afterwards, so no temporary file is left behind.
    EXPECT_EQ(listDir(state.stateDir()), (std::vector<std::string>{"config.json", "lock"}));
    // What was written reads back as given, slashes unescaped.
    auto map = Config::read(state.stateDir());
    // The UTF-8 case is skipped because the stored value is the U+FFFD replacement, not the input
    // bytes.
    if (!c.sdk.empty() && c.name.find("UTF-8") == std::string::npos) {
      EXPECT_EQ(map["androidHome"], c.sdk);
    }
  }
}

TEST(Config, NothingToWriteTouchesNothing) {
  StateFixture state;
  // With all three values empty, not even the state directory is created.
  Config::configureInstall("", "", "");
  EXPECT_FALSE(exists(state.stateDir()));
}

TEST(Config, FailedUpdateLeavesTheFileByteForByte) {
  struct Case {
    std::string bytes;
    Failure failure;
  };
  std::vector<Case> cases;
  for (const auto &bytes : brokenFiles)
    cases.push_back({bytes, Failure::parse});
  // A top-level array is reported as unreadable rather than as a parse error.
  cases.push_back({"[\"\\/a\"]", Failure::unreadable});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    StateFixture state;
    putConfig(state, c.bytes);
    EXPECT_EQ(failureOf([] { Config::configureInstall("/o", "/sdk", "/avd"); }), c.failure);
    EXPECT_EQ(readFile(state.stateDir() + "/config.json"), c.bytes);
  }

  // A change that throws leaves a good file as it was, too.
  StateFixture state;
  const std::string good = R"({"b": 1, "a": "\/x"})";
  putConfig(state, good);
  // The change mutates the map and then throws. The exception reaches the caller, nothing is
  // written and no extra file appears.
  EXPECT_THROW(Config::update(state.stateDir(),
                              [](nlohmann::json &map) {
                                map["c"] = 2;
                                throw std::runtime_error("change failed");
                              }),
               std::runtime_error);
  EXPECT_EQ(readFile(state.stateDir() + "/config.json"), good);
  EXPECT_EQ(listDir(state.stateDir()), (std::vector<std::string>{"config.json", "lock"}));
}

TEST(Config, UpdateIsAReadModifyWriteUnderTheLock) {
  StateFixture state;
  putConfig(state, R"({"count": 0})");
  // Writers on several threads each add one; none is lost.
  std::vector<std::thread> threads;
  // Four threads each make five increments, so the count must reach exactly 20. Any lost
  // read-modify-write would leave it lower.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&state] {
      for (int i = 0; i < 5; ++i)
        Config::update(state.stateDir(), [](nlohmann::json &map) { map["count"] = map["count"].get<int>() + 1; });
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(Config::read(state.stateDir())["count"], 20);
}
