/*
 * Tests StorageReport's parsers, its folder measuring, its per-label measuring, its concurrent
 * progressive measuring and its saved last-check file, using fake tools written as shell scripts.
 * Tool output goes through parsers (macUsed, iosRuntimeBytes) that answer nullopt for anything
 * doubtful rather than a guess, and folderBytes runs du only on a folder that exists. measure
 * turns a label into one of these measurements. Tools::ScopedOverride swaps in the fake tool paths
 * while the override object lives. measureProgressively runs a measurer concurrently and feeds a
 * callback, and save keeps a report only when every label was measured.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

#include "core/Json.hpp"
#include "core/StorageReport.hpp"
#include "core/Tools.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using korvel::test::readFile;
using korvel::test::ScopedEnv;
using korvel::test::StateFixture;
using korvel::test::TempDir;
using korvel::test::writeFile;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Reads a captured tool output from the fixtures folder given at build time through
// KORVEL_TEST_FIXTURES_DIR.
std::string fixture(const std::string &name) {
  return readFile(std::string(KORVEL_TEST_FIXTURES_DIR) + "/tool-output/" + name);
}

// Wraps the given members in a minimal XML property list, so the cases differ only in their
// contents.
std::string plist(const std::string &members) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + members + "\n</plist>\n";
}

TEST(StorageReportParsing, MachineUsedFromTheDiskUtility) {
  // Used space is container size minus free space. The parse is strict: equal size and free give
  // 0, but free above size, a zero size, a negative free, a missing key, a string where an integer
  // belongs, a non-dictionary root, text that is not a plist and empty output all give nullopt.
  EXPECT_EQ(StorageReport::macUsed(fixture("diskutil-info-data.plist")), 494384795648 - 187904819200);
  struct Case {
    std::string output;
    std::optional<std::int64_t> used;
  };
  const Case cases[] = {
      {plist("<dict><key>APFSContainerSize</key><integer>10</integer>"
             "<key>APFSContainerFree</key><integer>10</integer></dict>"),
       0},
      {plist("<dict><key>APFSContainerSize</key><integer>10</integer>"
             "<key>APFSContainerFree</key><integer>11</integer></dict>"),
       std::nullopt},
      {plist("<dict><key>APFSContainerSize</key><integer>0</integer>"
             "<key>APFSContainerFree</key><integer>0</integer></dict>"),
       std::nullopt},
      {plist("<dict><key>APFSContainerSize</key><integer>10</integer>"
             "<key>APFSContainerFree</key><integer>-1</integer></dict>"),
       std::nullopt},
      {plist("<dict><key>APFSContainerSize</key><integer>10</integer></dict>"), std::nullopt},
      {plist("<dict><key>APFSContainerSize</key><string>10</string>"
             "<key>APFSContainerFree</key><integer>1</integer></dict>"),
       std::nullopt},
      {plist("<array><integer>1</integer></array>"), std::nullopt},
      {"not a property list", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StorageReport::macUsed(c.output), c.used) << c.output;
}

TEST(StorageReportParsing, RuntimeBytesOfIosSimulatorRuntimes) {
  // Only runtimes whose platformIdentifier is the iPhone simulator are summed, so watch and TV
  // entries give 0 even without a size. Any doubt voids the total: an iOS runtime with an absent,
  // null or negative size, a sum past the int64 maximum, an entry without a platform, a
  // non-integer size even on a skipped platform, a non-object member, an array root or text that
  // is not JSON.
  EXPECT_EQ(StorageReport::iosRuntimeBytes(fixture("simctl-runtime-list.json")), 8046723072 + 7114063872);
  auto runtime = [](const char *platform, const char *size) {
    std::string member = std::string("{\"platformIdentifier\":\"") + platform + "\"";
    if (size)
      member += std::string(",\"sizeBytes\":") + size;
    return member + "}";
  };
  const char *ios = "com.apple.platform.iphonesimulator";
  const char *watch = "com.apple.platform.watchsimulator";
  const char *tv = "com.apple.platform.appletvsimulator";
  struct Case {
    std::string json;
    std::optional<std::int64_t> bytes;
  };
  const Case cases[] = {
      {"{}", 0},
      {"{\"a\":" + runtime(watch, "5") + ",\"b\":" + runtime(tv, nullptr) + "}", 0},
      {"{\"a\":" + runtime(ios, "5") + ",\"b\":" + runtime(ios, nullptr) + "}", std::nullopt},
      {"{\"a\":" + runtime(ios, "null") + "}", std::nullopt},
      {"{\"a\":" + runtime(ios, "-1") + "}", std::nullopt},
      {"{\"a\":" + runtime(ios, "9223372036854775807") + ",\"b\":" + runtime(ios, "1") + "}", std::nullopt},
      {"{\"a\":" + runtime(ios, "5") + ",\"b\":{\"sizeBytes\":3}}", std::nullopt},
      {"{\"a\":" + runtime(ios, "5") + ",\"b\":" + runtime(watch, "\"big\"") + "}", std::nullopt},
      {"{\"a\":" + runtime(ios, "5") + ",\"b\":7}", std::nullopt},
      {"[]", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StorageReport::iosRuntimeBytes(c.json), c.bytes) << c.json;
}

// A fake du that answers every folder with the same output and status.
struct FakeDu {
  // The script appends its second argument, the folder du was asked about, to a log beside itself,
  // prints the canned output and exits with the given status; only the du path is set in the
  // override.
  explicit FakeDu(const std::string &output, int status = 0) {
    writeFile(dir / "out", output);
    writeFile(dir / "du",
              "#!/bin/sh\nprintf '%s\\n' \"$2\" >> \"$(dirname \"$0\")/log\"\ncat \"$(dirname "
              "\"$0\")/out\"\nexit " +
                  std::to_string(status) + "\n",
              0755);
    ToolPaths paths;
    paths.du = dir / "du";
    override.emplace(paths);
  }
  // Declared before override, so the folder exists when the constructor writes into it and
  // outlives the override on destruction.
  TempDir dir;
  std::optional<Tools::ScopedOverride> override;
};

TEST(StorageReportFolders, MissingFoldersCountAsZeroOnlyWhenCertain) {
  StateFixture state;
  FakeDu du("7\t/x\n");
  const std::string home = state.home();
  // Nothing at ~/.cache/uv in a listable home, not even ~/.cache.
  EXPECT_EQ(StorageReport::folderBytes(home + "/.cache/uv"), 0);
  korvel::test::sh("mkdir -p '" + home + "/.cache'");
  EXPECT_EQ(StorageReport::folderBytes(home + "/.cache/uv"), 0);
  // A link to nowhere exists but cannot be measured.
  korvel::test::sh("mkdir -p '" + home + "/.gradle' && ln -s '" + home + "/nowhere' '" + home +
                   "/.gradle/caches'");
  // A link to a missing target, a missing target further up the path, or a file in the path makes
  // the size unknown instead of zero, and none of these runs du.
  EXPECT_EQ(StorageReport::folderBytes(home + "/.gradle/caches"), std::nullopt);
  korvel::test::sh("ln -s '" + home + "/nowhere' '" + home + "/dangling'");
  EXPECT_EQ(StorageReport::folderBytes(home + "/dangling/caches"), std::nullopt);
  // A file where a folder should be.
  writeFile(home + "/file", "x");
  EXPECT_EQ(StorageReport::folderBytes(home + "/file/caches"), std::nullopt);
  EXPECT_FALSE(korvel::test::exists(du.dir / "log")); // du never ran
  // An existing folder is measured.
  korvel::test::sh("mkdir -p '" + home + "/.cache/uv'");
  EXPECT_EQ(StorageReport::folderBytes(home + "/.cache/uv"), 7 * 1024);
  // du got the folder itself as its second argument, once; its 7 blocks of 1024 bytes give 7168.
  EXPECT_EQ(readFile(du.dir / "log"), home + "/.cache/uv\n");
}

TEST(StorageReportFolders, FolderOfAnotherUserThatCannotBeListedIsUnknown) {
  StateFixture state;
  const std::string locked = state.home() + "/locked";
  korvel::test::sh("mkdir -p '" + locked + "' && chmod 0700 '" + locked + "'");
  if (geteuid() == 0) {
    // Root lists anything; only a process of another user meets the refusal.
    GTEST_SKIP() << "running as root: a refused listing cannot be provoked without dropping privileges";
  }
  // With mode 0000 nothing inside can be checked, so absence is not certain and the size is
  // unknown; the mode is put back afterwards.
  korvel::test::sh("chmod 0000 '" + locked + "'");
  EXPECT_EQ(StorageReport::folderBytes(locked + "/uv"), std::nullopt);
  korvel::test::sh("chmod 0700 '" + locked + "'");
}

TEST(StorageReportFolders, DuMustSucceedAndGiveAUsableCount) {
  StateFixture state;
  struct Case {
    const char *output;
    int status;
    std::optional<std::int64_t> bytes;
  };
  // du's count is multiplied by 1024, so 123 gives 125,952; a nonzero exit, a negative count, text
  // that is not a count and an oversized count all give nullopt.
  const Case cases[] = {
      {"123\t/x\n", 0, 125'952},      {"123\t/x\n", 1, std::nullopt},
      {"-5\t/x\n", 0, std::nullopt},  {"9007199254740992\t/x\n", 0, std::nullopt},
      {"du: odd\n", 0, std::nullopt},
  };
  for (const auto &c : cases) {
    // A new fake per case, so each override ends before the next case installs its own.
    FakeDu du(c.output, c.status);
    EXPECT_EQ(StorageReport::folderBytes(state.home()), c.bytes) << c.output << " status " << c.status;
  }
}

TEST(StorageReportMeasure, EveryLabelOnThisPlatform) {
  StateFixture state;
  FakeDu du("1\t/x\n");
  TempDir tools;
  // The fake diskutil answers only the exact info -plist query for the data volume and exits 3
  // otherwise; its plist gives 100 − 40 = 60.
  writeFile(tools / "diskutil",
            "#!/bin/sh\n[ \"$1 $2 $3\" = 'info -plist /System/Volumes/Data' ] || exit 3\ncat <<'EOF'\n" +
                plist("<dict><key>APFSContainerSize</key><integer>100</integer>"
                      "<key>APFSContainerFree</key><integer>40</integer></dict>") +
                "EOF\n",
            0755);
  korvel::test::sh("mkdir -p '" + state.home() + "/Library/Developer/CoreSimulator/Devices'");
  {
    ToolPaths paths = Tools::paths();
    paths.diskutil = tools / "diskutil";
    paths.xcrun = tools / "no-xcrun";
    Tools::ScopedOverride override(paths);
    EXPECT_EQ(StorageReport::measure("Mac全体"), 60);
    EXPECT_EQ(StorageReport::measure("iOSランタイム"), 0); // no simulator tools at all
    // The Devices folder exists and the fake du answers 1 block, so 1024 bytes; the other folders
    // are absent from the fixture home and count 0, and an unknown label gives nullopt.
    EXPECT_EQ(StorageReport::measure("iOS端末"), 1024);
    EXPECT_EQ(StorageReport::measure("Android端末"), 0);
    EXPECT_EQ(StorageReport::measure("Xcode生成物"), 0);
    EXPECT_EQ(StorageReport::measure("Gradleキャッシュ"), 0);
    EXPECT_EQ(StorageReport::measure("Python（uv）キャッシュ"), 0);
    EXPECT_EQ(StorageReport::measure("その他"), std::nullopt);
  }
  {
    // Without the disk utility the home folder's volume answers.
    ToolPaths paths = Tools::paths();
    paths.diskutil = tools / "no-diskutil";
    Tools::ScopedOverride override(paths);
    auto used = StorageReport::measure("Mac全体");
    ASSERT_TRUE(used);
    EXPECT_GT(*used, 0);
  }
  {
    ToolPaths paths = Tools::paths();
    paths.diskutil = tools / "failing";
    writeFile(tools / "failing", "#!/bin/sh\nexit 1\n", 0755);
    Tools::ScopedOverride override(paths);
    // A diskutil that runs and fails makes the whole-machine figure unknown; only a missing
    // diskutil falls back to the home volume.
    EXPECT_EQ(StorageReport::measure("Mac全体"), std::nullopt);
  }
}

TEST(StorageReportMeasure, RuntimesFromTheSimulatorTool) {
  StateFixture state;
  TempDir tools;
  writeFile(tools / "runtimes.json", fixture("simctl-runtime-list.json"));
  writeFile(
      tools / "xcrun",
      "#!/bin/sh\n[ \"$*\" = 'simctl runtime list -j' ] || exit 2\ncat \"$(dirname \"$0\")/runtimes.json\"\n",
      0755);
  ToolPaths paths = Tools::paths();
  paths.xcrun = tools / "xcrun";
  Tools::ScopedOverride override(paths);
  // The fake xcrun insists on the exact simctl runtime list -j arguments and prints the captured
  // listing, whose two iOS sizes are summed.
  EXPECT_EQ(StorageReport::measure("iOSランタイム"), 8046723072 + 7114063872);
  writeFile(tools / "xcrun", "#!/bin/sh\necho '{}'\nexit 1\n", 0755);
  // The replacement prints a parseable {} but exits 1; the failed status wins, giving nullopt
  // instead of the 0 that {} alone would give.
  EXPECT_EQ(StorageReport::measure("iOSランタイム"), std::nullopt);
}

// A measurer whose measurements finish only in a given order, one after the
// callback of the one before, and that records how many ran at once.
struct ControlledMeasurer {
  std::vector<std::string> finishOrder;
  std::mutex mutex;
  std::condition_variable changed;
  // Index into finishOrder of the one label now allowed to finish; only markDelivered advances it.
  std::size_t delivered = 0;
  int started = 0;
  int running = 0;
  int mostRunning = 0;

  // Counts the start, records the peak of concurrent runs, wakes waitForStarted, then blocks until
  // the delivered index reaches this label, bounded by test::hangGuard. Returns nullopt for
  // Xcode生成物 and otherwise the label's byte length.
  std::optional<std::int64_t> measure(const std::string &label) {
    std::unique_lock lock(mutex);
    ++started;
    ++running;
    mostRunning = std::max(mostRunning, running);
    changed.notify_all();
    changed.wait_for(lock, test::hangGuard,
                     [&] { return delivered < finishOrder.size() && finishOrder[delivered] == label; });
    --running;
    if (label == "Xcode生成物")
      return std::nullopt;
    return static_cast<std::int64_t>(label.size());
  }

  // Waits until at least count measurements have started; false on time-out.
  bool waitForStarted(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, test::hangGuard, [&] { return started >= count; });
  }

  // Called at the end of each report callback, this lets the next label in finishOrder finish.
  void markDelivered() {
    std::lock_guard lock(mutex);
    ++delivered;
    changed.notify_all();
  }
};

TEST(StorageReportProgressive, ThreeAtATimeCallbacksInCompletionOrderNeverOverlapping) {
  ControlledMeasurer measurer;
  // Feasible with three running: 0,1,2 start; each delivery starts the next.
  measurer.finishOrder = {"iOSランタイム",   "Mac全体",     "iOS端末",
                          "Xcode生成物",     "Android端末", "Python（uv）キャッシュ",
                          "Gradleキャッシュ"};
  std::vector<std::string> calls;
  std::atomic<bool> inCallback = false;
  bool overlapped = false;
  bool nextStartedFirst = true;

  auto report = StorageReport::measureProgressively(
      [&](const std::string &label, std::optional<std::int64_t> value) {
        // exchange sets the flag and returns its old value, so a second callback entering while
        // one still runs is caught.
        if (inCallback.exchange(true))
          overlapped = true;
        calls.push_back(label);
        EXPECT_EQ(value, label == "Xcode生成物" ? std::nullopt : std::optional<std::int64_t>(label.size()));
        // The next label must already be on its way while this callback runs.
        const int expectedStarted = std::min(7, 3 + static_cast<int>(calls.size()));
        if (!measurer.waitForStarted(expectedStarted))
          nextStartedFirst = false;
        // The pause widens the window in which an overlapping callback would be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The flag is cleared before markDelivered, because delivering lets the next measurement
        // finish and its callback begin.
        inCallback = false;
        measurer.markDelivered();
      },
      [&](const std::string &label) { return measurer.measure(label); });

  EXPECT_EQ(calls, measurer.finishOrder);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(nextStartedFirst);
  EXPECT_EQ(measurer.mostRunning, 3);
  // Seven labels are measured; the one answering nullopt is left out of bytes, which keeps the
  // report from counting as complete.
  EXPECT_EQ(report.bytes.size(), 6u);
  EXPECT_FALSE(report.bytes.contains("Xcode生成物"));
  EXPECT_EQ(report.bytes.at("Mac全体"), static_cast<std::int64_t>(std::string("Mac全体").size()));
  EXPECT_FALSE(report.isComplete());
}

TEST(StorageReportProgressive, AThrowingMeasurementIsAnAbsentValue) {
  auto report =
      StorageReport::measureProgressively([](const std::string &, std::optional<std::int64_t>) {},
                                          [](const std::string &label) -> std::optional<std::int64_t> {
                                            if (label == "iOS端末")
                                              throw std::runtime_error("boom");
                                            return 1;
                                          });
  // The exception costs only its own label; the other six still arrive.
  EXPECT_EQ(report.bytes.size(), 6u);
  EXPECT_FALSE(report.bytes.contains("iOS端末"));
}

// Builds a report holding all seven labels, with base as the whole-machine figure.
StorageReport completeReport(double measuredAt, std::int64_t base) {
  StorageReport report;
  report.measuredAt = measuredAt;
  report.bytes = {{"Mac全体", base},
                  {"iOSランタイム", 1},
                  {"iOS端末", 2},
                  {"Android端末", 3},
                  {"Xcode生成物", 4},
                  {"Gradleキャッシュ", 5},
                  {"Python（uv）キャッシュ", 6}};
  return report;
}

TEST(StorageReportFile, OnlyCompleteChecksAreStored) {
  StateFixture state;
  EXPECT_EQ(StorageReport::previous(), std::nullopt);
  auto complete = completeReport(Json::referenceDateOffset + 2.25, 100);
  complete.save();
  // The file stores measuredAt minus Json::referenceDateOffset, so offset + 2.25 is written as
  // 2.25, and its keys come in byte order, the uppercase-initial labels before the lowercase i
  // ones.
  EXPECT_EQ(readFile(state.stateDir() + "/storage-last-check.json"),
            "{\"measuredAt\":2.25,\"bytes\":{\"Android端末\":3,\"Gradleキャッシュ\":5,\"Mac全体\":100,"
            "\"Python（uv）キャッシュ\":6,\"Xcode生成物\":4,\"iOSランタイム\":1,\"iOS端末\":2}}");
  // Reading back adds the offset again, so the decoded report equals the saved one.
  EXPECT_EQ(StorageReport::previous(), complete);

  auto incomplete = completeReport(Json::referenceDateOffset + 9, 200);
  incomplete.bytes.erase("iOSランタイム");
  incomplete.save(); // silently not stored
  EXPECT_EQ(StorageReport::previous(), complete);
}

TEST(StorageReportFile, WhatDoesNotDecodeIsAbsent) {
  struct Case {
    const char *json;
    bool decodes;
  };
  // A report decodes only with an object of integer byte counts and a numeric measuredAt; an empty
  // bytes object and a negative time are accepted, a quoted, fractional or beyond-int64 count is
  // not.
  const Case cases[] = {
      {R"({"bytes":{"Mac全体":1},"measuredAt":3})", true},
      {R"({"bytes":{}, "measuredAt":-1e9})", true},
      {R"({"bytes":{"Mac全体":1}})", false},
      {R"({"measuredAt":3})", false},
      {R"({"bytes":{"Mac全体":"1"},"measuredAt":3})", false},
      {R"({"bytes":{"Mac全体":1.5},"measuredAt":3})", false},
      {R"({"bytes":{"Mac全体":18446744073709551615},"measuredAt":3})", false},
      {R"({"bytes":[],"measuredAt":3})", false},
      {"null", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StorageReport::decode(c.json).has_value(), c.decodes) << c.json;
}

} // namespace
