/*
 * Tests how device folders are sized on disk: parsing du output into kibibytes, converting
 * kibibytes to bytes within a bound, and formatting decimal gigabytes. It also covers building
 * "kind:id" keys, reading the warning threshold from configuration, locating simulator and
 * emulator folders, choosing targets from a snapshot and summing sizes. StateFixture supplies the
 * home and state directories that folder paths and configuration are read from. FakeDu swaps the
 * du tool for a script through a scoped tool override for as long as the object lives, so the
 * measure tests create it before calling measure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Config.hpp"
#include "core/DiskUsage.hpp"
#include "core/PrivateState.hpp"
#include "core/Snapshot.hpp"
#include "core/Tools.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using korvel::test::StateFixture;
using korvel::test::TempDir;
using korvel::test::writeFile;

namespace {

// Only the last non-empty line counts, so "1\t/a\n2\t/b\n\n\n" gives 2. Leading tabs are skipped
// but a leading space fails. The number must end at a tab, a line end or the end of the text,
// which is why "12 /x" fails. A sign is allowed but a bare "+" is not. One past the int64 maximum
// gives no value rather than wrapping.
TEST(DiskUsageParseDu, ReadsTheFirstFieldOfTheLastLine) {
  struct Case {
    const char *output;
    std::optional<std::int64_t> kibibytes;
  };
  const Case cases[] = {
      {"123\t/Users/a/Devices/X\n", 123},
      {"du: cannot read directory 'x': Permission denied\n456\t/x\n", 456},
      {"1\t/a\n2\t/b\n\n\n", 2},
      {"\t\t789\t/x", 789},
      {"55\r\n", 55},
      {"+5\t/x", 5},
      {"-3\t/x", -3},
      {"9223372036854775807\t/x", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808\t/x", std::nullopt},
      {"total\t/x\n", std::nullopt},
      {"12a\t/x", std::nullopt},
      {" 12\t/x", std::nullopt},
      {"12 /x", std::nullopt},
      {"+\t/x", std::nullopt},
      {"", std::nullopt},
      {"\n\n", std::nullopt},
      {"\t\t\n", std::nullopt},
  };
  // Streaming the output into the failure message shows which input broke.
  for (const auto &c : cases)
    EXPECT_EQ(DiskUsage::parseDu(c.output), c.kibibytes) << c.output;
}

TEST(DiskUsageParseDu, KibibyteCountsOutsideTheByteRangeGiveNoSize) {
  // 2^53 is 9,007,199,254,740,992 kibibytes; the largest accepted count times 1024 stays below
  // 2^63, so the product cannot overflow.
  constexpr std::int64_t limit = std::int64_t{1} << 53;
  // 123 KiB × 1024 = 125,952 bytes.
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(123), 125'952);
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(0), 0);
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(limit - 1), (limit - 1) * 1024);
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(limit), std::nullopt);
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(-1), std::nullopt);
  EXPECT_EQ(DiskUsage::bytesFromKibibytes(std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

// Bytes are divided by 10^9. Below ten, one decimal is kept: 9,949,999,999 shows 9.9, while
// 9,999,999,999 still takes the one-decimal branch and rounds to "10.0 GB". From ten on, whole
// numbers are shown, so 12.6e9 becomes 13.
TEST(DiskUsageFormat, DecimalGigabytesWithOneDecimalBelowTen) {
  struct Case {
    std::int64_t bytes;
    const char *text;
  };
  const Case cases[] = {
      {0, "0.0 GB"},
      {1'500'000'000, "1.5 GB"},
      {9'949'999'999, "9.9 GB"},
      {9'999'999'999, "10.0 GB"},
      {10'000'000'000, "10 GB"},
      {12'600'000'000, "13 GB"},
      {123'456'789'012, "123 GB"},
      {std::numeric_limits<std::int64_t>::max(), "9223372037 GB"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(DiskUsage::format(c.bytes), c.text) << c.bytes;
}

TEST(DiskUsageKeys, KindPrefixAndId) {
  // These keys are the same strings that diskKey returns and that measure uses for its result map.
  EXPECT_EQ(DiskUsage::key(DeviceKind::ios, "A-1"), "ios:A-1");
  EXPECT_EQ(DiskUsage::key(DeviceKind::android, "Pixel_9"), "android:Pixel_9");
}

TEST(DiskUsageWarnBytes, FromConfigurationInDecimalGigabytes) {
  StateFixture state;
  // With nothing configured the threshold is 80 GB.
  EXPECT_EQ(DiskUsage::warnBytes(), 80'000'000'000);
  struct Case {
    nlohmann::json value;
    std::int64_t bytes;
  };
  // warnGB is multiplied by 10^9, and results past int64 clamp to its maximum or minimum. A string
  // such as "90" is not taken as a number and falls back to the 80 GB default.
  const Case cases[] = {
      {120, 120'000'000'000},
      {0.5, 500'000'000},
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
      {"90", 80'000'000'000},
  };
  for (const auto &c : cases) {
    // Each case overwrites warnGB in the fixture's state directory before warnBytes reads it
    // again.
    Config::update(state.stateDir(), [&](nlohmann::json &map) { map["warnGB"] = c.value; });
    EXPECT_EQ(DiskUsage::warnBytes(), c.bytes) << c.value.dump();
  }
}

TEST(DiskUsageFolder, SimulatorFolderUnderHome) {
  StateFixture state;
  EXPECT_EQ(DiskUsage::folder(DeviceKind::ios, "UDID-1"),
            state.home() + "/Library/Developer/CoreSimulator/Devices/UDID-1");
}

// The name's .ini file decides the folder. The first line that starts exactly with "path=" wins,
// its value kept verbatim with spaces and even when empty, and CRLF endings are dropped. path.rel,
// an indented key, invalid UTF-8 or a missing file all fall back to <avd>/<name>.avd.
TEST(DiskUsageFolder, AndroidFolderFromTheDescriptionFile) {
  TempDir avd;
  struct Case {
    const char *name;
    std::optional<std::string> ini; // absent: no .ini file
    std::string folder;             // "<avd>" stands for the folder itself
  };
  const Case cases[] = {
      {"Rel", "avd.ini.encoding=UTF-8\r\npath.rel=avd/Rel.avd\r\npath=/data/Rel.avd\r\n", "/data/Rel.avd"},
      {"Lf", "\n\npath=/x/Lf.avd\npath=/second\n", "/x/Lf.avd"},
      {"Verbatim", "path= /with spaces/ \n", " /with spaces/ "},
      {"Empty", "path=\n", ""},
      {"NoPath", "path.rel=avd/NoPath.avd\n", "<avd>/NoPath.avd"},
      {"Indented", "  path=/x\n", "<avd>/Indented.avd"},
      {"Binary", std::string("path=/x\xff\n"), "<avd>/Binary.avd"},
      {"Missing", std::nullopt, "<avd>/Missing.avd"},
  };
  for (const auto &c : cases) {
    // The Missing case writes no file, which exercises the absent-file fallback.
    if (c.ini)
      writeFile(avd / (std::string(c.name) + ".ini"), *c.ini);
    std::string expected = c.folder;
    // substr(5) drops exactly the five characters of "<avd>".
    if (expected.starts_with("<avd>"))
      expected = avd.path() + expected.substr(5);
    EXPECT_EQ(DiskUsage::androidFolder(avd.path(), c.name), expected) << c.name;
  }
}

// The description file is the user's or the SDK's: whatever stands in its
// place must neither hang the measurement nor fill memory. Anything but a
// small regular file counts as unreadable; a link to one is still followed.
TEST(DiskUsageFolder, DescriptionThatIsNoSmallRegularFileFallsBackAtOnce) {
  TempDir avd;
  struct Case {
    const char *name;
    std::function<void(const std::string &ini)> make;
    std::string folder; // "<avd>" stands for the folder itself
  };
  // Huge has a valid first line followed by 2 MiB (2u << 20) of filler, so it falls back because
  // of its size alone, not its content.
  const Case cases[] = {
      {"Fifo", [](const std::string &ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }, "<avd>/Fifo.avd"},
      {"Zero", [](const std::string &ini) { ASSERT_EQ(::symlink("/dev/zero", ini.c_str()), 0); },
       "<avd>/Zero.avd"},
      {"Folder", [](const std::string &ini) { ASSERT_EQ(::mkdir(ini.c_str(), 0700), 0); },
       "<avd>/Folder.avd"},
      {"Huge", [](const std::string &ini) { writeFile(ini, "path=/x\n" + std::string(2u << 20, '#')); },
       "<avd>/Huge.avd"},
      {"Linked",
       [&](const std::string &ini) {
         // The link points at a regular file, so it is followed and its path= value is used.
         writeFile(avd / "elsewhere", "path=/linked\n");
         ASSERT_EQ(::symlink((avd / "elsewhere").c_str(), ini.c_str()), 0);
       },
       "/linked"},
  };
  for (const auto &c : cases) {
    // One guard per case, labelled with the case name, is alive while the entry is read, because
    // opening a fifo with no writer blocks and /dev/zero never ends.
    const test::HangGuard guard(c.name);
    c.make(avd / (std::string(c.name) + ".ini"));
    std::string expected = c.folder;
    if (expected.starts_with("<avd>"))
      expected = avd.path() + expected.substr(5);
    EXPECT_EQ(DiskUsage::androidFolder(avd.path(), c.name), expected) << c.name;
  }
}

// Slot rows come first and then the others, each in list order. Only rows that exist and have an
// id are kept: iOS needs a udid, while Android uses its name. So the duo slot, "Twice" and the
// missing rows give no target and no key.
TEST(DiskUsageTargets, SlotsFirstAndOnlyExistingDevicesWithAnId) {
  Snapshot snapshot;
  auto slot = [](Platform platform, int number, std::string name, std::optional<std::string> udid,
                 bool exists) {
    SlotRow row;
    row.platform = platform;
    row.slot = number;
    row.deviceName = std::move(name);
    row.udid = std::move(udid);
    row.exists = exists;
    return row;
  };
  auto device = [](DeviceKind kind, std::string name, std::optional<std::string> udid, bool exists) {
    DeviceRow row;
    row.kind = kind;
    row.name = std::move(name);
    row.udid = std::move(udid);
    row.exists = exists;
    return row;
  };
  snapshot.rows = {
      slot(Platform::ios, 1, "Ombra UI 1", "U1", true), slot(Platform::ios, 2, "Ombra UI 2", {}, false),
      slot(Platform::duo, 1, "Ombra Duo 1", {}, true), slot(Platform::android, 1, "Pixel_9_1", {}, true),
      slot(Platform::android, 2, "Pixel_9_2", {}, false)};
  snapshot.others = {device(DeviceKind::android, "Pixel_8", {}, true),
                     device(DeviceKind::ios, "Dev iPhone", "U2", true),
                     device(DeviceKind::ios, "Twice", {}, true), device(DeviceKind::ios, "Gone", {}, false)};

  // The order follows the two lists, not the device kind: both slots come before either of the
  // others.
  const std::vector<MeasurementTarget> expected = {{DeviceKind::ios, "U1"},
                                                   {DeviceKind::android, "Pixel_9_1"},
                                                   {DeviceKind::android, "Pixel_8"},
                                                   {DeviceKind::ios, "U2"}};
  EXPECT_EQ(diskTargets(snapshot), expected);
  EXPECT_EQ(diskKey(snapshot.rows[0]), "ios:U1");
  EXPECT_EQ(diskKey(snapshot.rows[1]), std::nullopt);
  EXPECT_EQ(diskKey(snapshot.rows[2]), std::nullopt);
  EXPECT_EQ(diskKey(snapshot.rows[3]), "android:Pixel_9_1");
  EXPECT_EQ(diskKey(snapshot.others[0]), "android:Pixel_8");
  EXPECT_EQ(diskKey(snapshot.others[2]), std::nullopt);
  EXPECT_EQ(diskKey(snapshot.others[3]), std::nullopt);
}

// Sums saturate at the int64 maximum instead of overflowing, and an empty map gives 0.
TEST(DiskUsageTotal, HeldAtTheLargestValue) {
  EXPECT_EQ(DiskUsage::total({}), 0);
  EXPECT_EQ(DiskUsage::total({{"a", 3}, {"b", 4}}), 7);
  EXPECT_EQ(DiskUsage::total({{"a", std::numeric_limits<std::int64_t>::max()}, {"b", 1}}),
            std::numeric_limits<std::int64_t>::max());
}

// A fake du beside its answers: it prints out-<folder name> and exits with
// the number in status-<folder name> (0 without one), and logs its arguments.
class FakeDu {
public:
  FakeDu() {
    // The script logs "$1|$2", that is the flag and the folder. It prints out-<basename of folder>
    // if that file exists and exits with the number in status-<basename>.
    writeFile(dir_ / "du",
              "#!/bin/sh\n"
              "here=$(dirname \"$0\")\n"
              "name=$(basename \"$2\")\n"
              "printf '%s|%s\\n' \"$1\" \"$2\" >> \"$here/log\"\n"
              "[ -f \"$here/out-$name\" ] && cat \"$here/out-$name\"\n"
              "[ -f \"$here/status-$name\" ] && exit \"$(cat \"$here/status-$name\")\"\n"
              "exit 0\n",
              0755);
    ToolPaths paths;
    // Only du is pointed at the script here.
    paths.du = dir_ / "du";
    // Declared after dir_, the override is destroyed first, so the tools are restored before the
    // script's folder is removed.
    override_.emplace(paths);
  }
  // A status file is always written; 0 is the default.
  void answer(const std::string &folderName, const std::string &output, int status = 0) {
    writeFile(dir_ / ("out-" + folderName), output);
    writeFile(dir_ / ("status-" + folderName), std::to_string(status));
  }
  std::string log() const {
    // The log is empty when du was never run.
    return korvel::test::exists(dir_ / "log") ? korvel::test::readFile(dir_ / "log") : "";
  }

private:
  TempDir dir_;
  std::optional<Tools::ScopedOverride> override_;
};

TEST(DiskUsageMeasure, MeasuresEachExistingFolderWithDu) {
  StateFixture state;
  FakeDu du;
  const std::string devices = state.home() + "/Library/Developer/CoreSimulator/Devices";
  const std::string avd = state.home() + "/.android/avd";
  for (const char *udid : {"A", "B", "C", "D", "E"})
    korvel::test::sh("mkdir -p '" + devices + "/" + udid + "'");
  korvel::test::sh("mkdir -p '" + avd + "/Pixel.avd'");
  du.answer("A", "123\t" + devices + "/A\n");
  du.answer("B", "du: cannot read 'x'\n7\t" + devices + "/B\n", 1); // status ignored
  du.answer("C", "total\t" + devices + "/C\n");
  du.answer("D", "-4\t" + devices + "/D\n");
  du.answer("E", "9007199254740992\t" + devices + "/E\n");
  du.answer("Pixel.avd", "2\t" + avd + "/Pixel.avd\n");

  auto sizes = DiskUsage::measure({{DeviceKind::ios, "A"},
                                   {DeviceKind::ios, "B"},
                                   {DeviceKind::ios, "C"},
                                   {DeviceKind::ios, "D"},
                                   {DeviceKind::ios, "E"},
                                   {DeviceKind::ios, "Missing"},
                                   {DeviceKind::android, "Pixel"}});
  const DiskSizes expected = {{"ios:A", 125'952}, {"ios:B", 7 * 1024}, {"android:Pixel", 2048}};
  EXPECT_EQ(sizes, expected);
  // Nothing is run for a folder that does not exist.
  EXPECT_EQ(du.log().find("Missing"), std::string::npos);
  // du is called with "-sk" first and the absolute folder second.
  EXPECT_NE(du.log().find("-sk|" + devices + "/A\n"), std::string::npos);
}

// Far.ini's path= leads outside the avd folder. Odd.ini names the relative "-rf", which is never
// passed to du, even though a folder of that name exists in the working directory.
TEST(DiskUsageMeasure, FollowsTheDescriptionFileAndSkipsRelativeFolders) {
  StateFixture state;
  FakeDu du;
  const std::string avd = state.home() + "/.android/avd";
  const std::string data = state.root() + "/elsewhere/Far.avd";
  korvel::test::sh("mkdir -p '" + avd + "' '" + data + "' '" + state.root() + "/-rf'");
  writeFile(avd + "/Far.ini", "path.rel=avd/Far.avd\r\npath=" + data + "\r\n");
  writeFile(avd + "/Odd.ini", "path=-rf\n");
  du.answer("Far.avd", "10\t" + data + "\n");
  du.answer("-rf", "10\t-rf\n");

  // From a working directory where "-rf" exists as a relative folder.
  char *previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(state.root().c_str()), 0);
  auto sizes = DiskUsage::measure({{DeviceKind::android, "Far"}, {DeviceKind::android, "Odd"}});
  // Restoring the working directory before the checks keeps later tests unaffected; the buffer
  // getcwd allocated is freed next.
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
  // 10 KiB × 1024 = 10,240.
  EXPECT_EQ(sizes, (DiskSizes{{"android:Far", 10240}}));
  EXPECT_EQ(du.log().find("-rf"), std::string::npos);
}

} // namespace

namespace {

TEST(DiskUsagePrint, TotalThenDevicesLargestFirst) {
  const DiskSizes sizes = {{"android:Small", 1 * 1'000'000'000LL}, {"ios:Big", 3 * 1'000'000'000LL}};
  // First comes a header with the total and the warning threshold, then one two-space-indented
  // line per device, largest first, in the format of DiskUsage::format. There is no trailing
  // newline.
  EXPECT_EQ(DiskUsage::sizeLines(sizes, 80'000'000'000), "端末の容量 合計 4.0 GB（注意を出す目安 80 GB）\n"
                                                         "  3.0 GB  ios:Big\n"
                                                         "  1.0 GB  android:Small");
  // An empty map gives the header alone; a 0.5 GB threshold keeps its decimal.
  EXPECT_EQ(DiskUsage::sizeLines({}, 500'000'000), "端末の容量 合計 0.0 GB（注意を出す目安 0.5 GB）");
}

} // namespace
