/*
 * Checks the text and bar values that StorageDisplay derives from a StorageDashboard: per-category
 * values and bars from a StorageReport, progress and finish captions, and per-kind device lines
 * from a DeviceStorage record. Each test builds a dashboard that shares the FakePlatform's main
 * thread, background, clock and desktop, then reads it only through StorageDisplay's static
 * functions. A dashboard built with no report picks up any device-storage.json already in the
 * StateFixture's state folder, so a test must write that file before constructing the dashboard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ShortTime.hpp"
#include "app/StorageDisplay.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using korvel::test::FakePlatform;
using korvel::test::StateFixture;
using korvel::test::writeFile;

namespace {

// Decimal gigabytes, as the display prints them: 40 * GB shows as "40 GB".
constexpr std::int64_t GB = 1'000'000'000;

class StorageDisplayTest : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  StorageDashboard::Services services{desktop.mainThread, desktop.background, desktop.clock, desktop.desktop};

  StorageDashboard model(std::optional<StorageReport> report) { return {std::move(report), services}; }
};

TEST_F(StorageDisplayTest, FirstStartWithNothingMeasured) {
  // Built directly rather than through model() so that it can pass a third argument, which answers
  // std::nullopt for any string it is given.
  StorageDashboard dashboard(std::nullopt, services, [](const std::string &) { return std::nullopt; });
  dashboard.measure();
  EXPECT_EQ(StorageDisplay::orderedKeys(dashboard),
            (std::vector<std::string>{"Android端末", "Gradleキャッシュ", "Python（uv）キャッシュ",
                                      "Xcode生成物", "iOSランタイム", "iOS端末"}));
  for (auto label : StorageReport::breakdownKeys) {
    EXPECT_EQ(StorageDisplay::valueText(dashboard, std::string(label)), "—");
    EXPECT_EQ(StorageDisplay::barFraction(dashboard, std::string(label)), 0);
  }
  // Nothing has finished yet, so progress counts 0 of 7 items and neither a baseline nor a finish
  // time is shown.
  EXPECT_EQ(StorageDisplay::progressText(dashboard), "測定中  0 / 7 項目");
  EXPECT_FALSE(StorageDisplay::progressBaseline(dashboard));
  EXPECT_FALSE(StorageDisplay::finishedText(dashboard));
  EXPECT_EQ(StorageDisplay::noDevicesText(dashboard), "表示できる端末がありません");
  // Passing no record with the second argument true switches the empty-device text from the
  // nothing-to-show message to the measuring-per-device message.
  dashboard.updateDevices(std::nullopt, true);
  EXPECT_EQ(StorageDisplay::noDevicesText(dashboard), "端末ごとの容量を測定中…");
  EXPECT_TRUE(StorageDisplay::deviceLines(dashboard, DeviceKind::ios).empty());
  desktop.settle();
}

TEST_F(StorageDisplayTest, BarsScaleToTheLargestBreakdownFigureNotTheMacTotal) {
  StorageReport report;
  report.measuredAt = 1'700'000'000;
  // The Mac total is far above every breakdown entry, so a bar scaled to it would draw the 40 GB
  // entry at 40/900, under a twentieth of full width.
  report.bytes = {{std::string(StorageReport::macKey), 900 * GB},
                  {"Android端末", 40 * GB},
                  {"iOS端末", 10 * GB},
                  {"Gradleキャッシュ", 0},
                  {"Xcode生成物", 1}};
  auto dashboard = model(report);
  // largest() leaves out the macKey entry, so 40 GB is the scale: Android gets 40/40 = 1.0 and iOS
  // gets 10/40 = 0.25.
  EXPECT_EQ(StorageDisplay::largest(dashboard), 40 * GB);
  EXPECT_EQ(StorageDisplay::barFraction(dashboard, "Android端末"), 1.0);
  EXPECT_EQ(StorageDisplay::barFraction(dashboard, "iOS端末"), 0.25);
  EXPECT_EQ(StorageDisplay::barFraction(dashboard, "Gradleキャッシュ"), 0);
  // A measured zero and an absent key both give a zero bar; only the absent key also shows the
  // dash.
  EXPECT_EQ(StorageDisplay::barFraction(dashboard, "iOSランタイム"), 0);
  EXPECT_GT(StorageDisplay::barFraction(dashboard, "Xcode生成物"), 0)
      << "tiny but present: the view draws 3 px";
  EXPECT_EQ(StorageDisplay::valueText(dashboard, "iOSランタイム"), "—");
  EXPECT_EQ(StorageDisplay::valueText(dashboard, "Android端末"), "40 GB");
  EXPECT_EQ(StorageDisplay::finishedText(dashboard), "測定 " + shortTime(1'700'000'000));
  EXPECT_FALSE(StorageDisplay::note(dashboard, "Android端末")) << "no check since start: no status";
}

TEST_F(StorageDisplayTest, DeviceListsByKindWithTheirChangesAndCaption) {
  DeviceStorage record;
  record.measuredAt = 1'700'000'000;
  record.entries = {
      {"android:Pixel_A", "Pixel A", 12 * GB, 50'000'000},
      {"ios:UDID-1", "Dev iPhone 1", 8 * GB, 49'999'999},
      {"android:Pixel_B", "Pixel B", std::nullopt, -2'340'000'000},
      {"ios:UDID-2", "Dev iPad", 2 * GB, std::nullopt},
  };
  auto dashboard = model(std::nullopt);
  dashboard.updateDevices(record, false);

  using Line = StorageDisplay::DeviceLine;
  auto android = StorageDisplay::deviceLines(dashboard, DeviceKind::android);
  ASSERT_EQ(android.size(), 2u);
  auto same = [](const Line &a, const Line &b) {
    return a.id == b.id && a.name == b.name && a.change == b.change && a.size == b.size;
  };
  // Changes print with a sign and one decimal of a gigabyte. 50,000,000 bytes is 0.05 GB and shows
  // as +0.1, and -2,340,000,000 shows as -2.3, while the iOS entry's 49,999,999 falls below the
  // 0.05 GB edge and shows no change. A 12 GB size prints without a decimal, 8 GB and 2 GB print
  // as 8.0 and 2.0, and a missing size prints the unavailable text.
  EXPECT_TRUE(same(android[0], {"android:Pixel_A", "Pixel A", "+0.1 GB", "12 GB"}));
  EXPECT_TRUE(same(android[1], {"android:Pixel_B", "Pixel B", "-2.3 GB", "取得できません"}));
  auto ios = StorageDisplay::deviceLines(dashboard, DeviceKind::ios);
  ASSERT_EQ(ios.size(), 2u);
  EXPECT_TRUE(same(ios[0], {"ios:UDID-1", "Dev iPhone 1", std::nullopt, "8.0 GB"}));
  EXPECT_TRUE(same(ios[1], {"ios:UDID-2", "Dev iPad", std::nullopt, "2.0 GB"}));

  const std::string time = shortTime(1'700'000'000);
  EXPECT_EQ(StorageDisplay::deviceCaption(dashboard), "端末別の測定 " + time + " · 直近の増減を表示");
  dashboard.updateDevices(std::nullopt, true);
  // With no new record and the second argument true, the earlier record stays and the caption
  // turns into the previous-value form marked as updating.
  EXPECT_EQ(StorageDisplay::deviceCaption(dashboard), "前回値 " + time + " · 更新中");
}

// A change in device-storage.json far outside any real size is shown, not
// lost to a 64-bit magnitude that does not exist.
TEST_F(StorageDisplayTest, ExtremeStoredDeviceChangesAreShown) {
  struct Case {
    const char *change;
    std::optional<std::string> shown;
  };
  // INT64_MIN and INT64_MAX divided by 10^9 and rounded to one decimal give ±9223372036.9. The
  // last two rows repeat the 0.05 GB rounding edge on the minus side.
  const Case cases[] = {
      {"-9223372036854775808", "-9223372036.9 GB"},
      {"9223372036854775807", "+9223372036.9 GB"},
      {"-50000000", "-0.1 GB"},
      {"-49999999", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.change);
    // Written before the dashboard is built, because the dashboard reads the stored record when it
    // is constructed.
    writeFile(state.stateDir() + "/device-storage.json",
              std::string(R"({"measuredAt":0,"entries":[{"id":"ios:A","name":"A","bytes":1,"change":)") +
                  c.change + "}]}",
              0600);
    auto dashboard = model(std::nullopt);
    auto lines = StorageDisplay::deviceLines(dashboard, DeviceKind::ios);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].change, c.shown);
  }
}

} // namespace
