// "--storage-report" through the built executable, in a fresh home.
#include <gtest/gtest.h>

#include <string>

#include "core/Json.hpp"
#include "support/TestSupport.hpp"

using namespace korvel::test;

namespace {

// The expected start of stdout with --print; "確認 " is followed by the comparison label.
constexpr const char *request = "このMacの容量増加を調査してください。開発への影響が小さい整理候補を、用途と"
                                "削減見込みとともに示してください。"
                                "使用中のビルド・キャッシュと、再生成に必要なデータを確認し、削除や移動は対象"
                                "を私に確認してから実行してください。"
                                "迷ったら私に聞いてください。\n\n確認 ";

// The expected end of stdout, listing where each measured size comes from.
constexpr const char *tail = "\n\n内訳の対象\n"
                             "iOSランタイム  xcrun simctl runtime list -j の sizeBytes\n"
                             "iOS端末  ~/Library/Developer/CoreSimulator/Devices\n"
                             "Android端末  Android Emulator の AVD 保存先\n"
                             "Xcode生成物  ~/Library/Developer/Xcode/DerivedData\n"
                             "Gradleキャッシュ  ~/.gradle/caches\n"
                             "Python（uv）キャッシュ  ~/.cache/uv\n";

// Unlike MenuLab, this keeps the caller's environment and overrides only the home, the state
// folder and TZ, so the comparison time prints in UTC.
ProcessResult runKorvel(const StateFixture &state, const std::vector<std::string> &args) {
  ProcessOptions options;
  options.env = currentEnvironment();
  (*options.env)["HOME"] = state.home();
  (*options.env)["KORVEL_SUPPORT_DIR"] = state.stateDir();
  (*options.env)["TZ"] = "UTC";
  std::vector<std::string> argv{KORVEL_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, options);
}

TEST(StorageReportCommand, MeasuresAndPrintsTheRequestAheadOfPrint) {
  StateFixture state;
  const std::string device = state.home() + "/Library/Developer/CoreSimulator/Devices/U1";
  // 160 MB in blocks, so the folder shows as 0.2 GB where a missing one is
  // 0.0 GB (allocated, not written, where the file system allows).
  sh("mkdir -p '" + device + "' && cd '" + device +
     "' && { fallocate -l 160000000 data 2>/dev/null || head -c 160000000 /dev/zero > data; }");

  auto result = runKorvel(state, {"--print", "--storage-report"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(request)) << result.out;
  EXPECT_TRUE(result.out.ends_with(tail)) << result.out;
  // With no stored check, the label reads "初回の確認".
  EXPECT_NE(result.out.find(" ／ 初回の確認\n"), std::string::npos);
  // Every value is known here, the missing folders as 0.
  EXPECT_EQ(result.out.find("取得できません"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\niOS端末　0.2 GB\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nGradleキャッシュ　0.0 GB\n"), std::string::npos);
  // The command compares but never stores.
  EXPECT_FALSE(exists(state.stateDir() + "/storage-last-check.json"));
}

TEST(StorageReportCommand, ComparesWithTheStoredCheck) {
  StateFixture state;
  // The state folder is made owner-only, and the stored check is written 0600, before the command
  // reads them.
  sh("mkdir -p '" + state.stateDir() + "' && chmod 0700 '" + state.stateDir() + "'");
  // 2026-12-01 00:07:00 UTC as seconds since 2001.
  const double at = 1796083620 - korvel::Json::referenceDateOffset;
  writeFile(state.stateDir() + "/storage-last-check.json",
            "{\"measuredAt\":" + std::to_string(static_cast<long long>(at)) +
                ",\"bytes\":{\"Mac全体\":1,\"iOSランタイム\":0,\"iOS端末\":0,\"Android端末\":0,"
                "\"Xcode生成物\":2000000000,\"Gradleキャッシュ\":0,\"Python（uv）キャッシュ\":0}}",
            0600);
  auto result = runKorvel(state, {"--storage-report"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find(" ／ 比較 12/1 0:07\n"), std::string::npos) << result.out;
  // The stored 2,000,000,000 bytes against 0 now gives -2.0 GB; iOS端末 shows the line below, where
  // an unchanged size prints as +0.0 GB.
  EXPECT_NE(result.out.find("\nXcode生成物　0.0 GB（-2.0 GB）\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\niOS端末　0.0 GB（+0.0 GB）\n"), std::string::npos) << result.out;
}

} // namespace
