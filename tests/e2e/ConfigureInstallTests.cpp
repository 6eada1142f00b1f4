/*
 * Runs the built korvel executable with --configure-install and checks its exit status, its silent
 * output and the config.json it writes. Each run gets its own support folder through
 * KORVEL_SUPPORT_DIR and its own HOME, and starts in the fixture root. Exactly three values are
 * accepted; other counts are usage errors, and an existing configuration that cannot be read is
 * left as it was.
 */
#include <gtest/gtest.h>

#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

ProcessResult runKorvel(const StateFixture &state, std::vector<std::string> args) {
  args.insert(args.begin(), KORVEL_EXECUTABLE);
  ProcessOptions options;
  options.env = currentEnvironment();
  (*options.env)["KORVEL_SUPPORT_DIR"] = state.stateDir();
  (*options.env)["HOME"] = state.home();
  options.cwd = state.root();
  return runProcess(args, options);
}

} // namespace

TEST(ConfigureInstall, ThreeValuesWriteTheConfiguration) {
  StateFixture state;
  // An empty second value leaves no key behind; the first becomes ombraGitCommonDir and the third
  // androidAvdHome, written with escaped slashes, sorted keys and owner-only mode 0600.
  auto result = runKorvel(state, {"--configure-install", "/repo/.git", "", "/avd"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(state.stateDir() + "/config.json"),
            "{\n  \"androidAvdHome\" : \"\\/avd\",\n  \"ombraGitCommonDir\" : \"\\/repo\\/.git\"\n}");
  EXPECT_EQ(fileMode(state.stateDir() + "/config.json"), 0600);
}

TEST(ConfigureInstall, AnyOtherCountIsAUsageError) {
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--configure-install"},
           {"--configure-install", "/a", "/b"},
           {"--configure-install", "/a", "/b", "/c", "/d"},
       }) {
    StateFixture state;
    auto result = runKorvel(state, args);
    // Status 64 with nothing printed, and the state folder is never created, so the count is
    // checked before anything touches disk.
    EXPECT_EQ(result.status, 64) << args.size();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(exists(state.stateDir()));
  }
}

TEST(ConfigureInstall, UnwritableConfigurationFailsWithItsReason) {
  struct Case {
    std::string bytes;
    std::string reason; // empty: the state folder's path goes in at run time
  };
  // A value nested 50,000 deep once crashed the writer; such a file is now
  // refused on reading, like any other that is not a state file's JSON.
  const std::string deep = "{\"x\":" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
  for (const Case &c :
       {Case{"{not json", "データが正しい形式ではないため、読み込めませんでした。"}, Case{"[]", ""},
        Case{deep, "データが正しい形式ではないため、読み込めませんでした。"}}) {
    StateFixture state;
    PrivateState::prepareDirectory(state.stateDir());
    const std::string file = state.stateDir() + "/config.json";
    writeFile(file, c.bytes, 0600);
    const std::string reason = c.reason.empty() ? "予約のファイルを読めません: " + file : c.reason;

    auto result = runKorvel(state, {"--configure-install", "/o", "/sdk", "/avd"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "設定を保存できませんでした: " + reason + "\n");
    // The failed save leaves the existing bytes untouched.
    EXPECT_EQ(readFile(file), c.bytes);
  }
}
