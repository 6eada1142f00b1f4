/*
 * Checks the text that StorageReport::summary and investigationRequest build from a report and an
 * optional previous one, with TZ fixed so the times print predictably. The summary has a header
 * with the check time and either the comparison time or a first-check note, the whole-machine
 * line, a breakdown sorted by current size with unavailable labels last, and two closing notes; a
 * previous report adds signed changes. investigationRequest puts a request paragraph before that
 * text and a list of each label's source after it.
 */
#include <gtest/gtest.h>

#include "core/StorageReport.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using korvel::test::ScopedEnv;

namespace {

// 2026-12-16 23:05:00 UTC, which is 12/17 8:05 in Tokyo.
constexpr double checkedAt = 1797462300;
// 2026-12-01 00:07:00 UTC, 12/1 9:07 in Tokyo.
constexpr double comparedAt = 1796083620;

// Builds a report from a measurement time and a label-to-bytes map; labels left out of the map are
// unavailable.
StorageReport report(double at, std::map<std::string, std::int64_t> bytes) {
  StorageReport r;
  r.measuredAt = at;
  r.bytes = std::move(bytes);
  return r;
}

class StorageSummary : public ::testing::Test {
protected:
  // Each test runs under Asia/Tokyo, so the header times read 8:05 and 9:07.
  ScopedEnv tz_{"TZ", "Asia/Tokyo"};
};

TEST_F(StorageSummary, FirstCheckWithoutChanges) {
  auto current = report(checkedAt, {{"Mac全体", 412'300'000'000},
                                    {"iOSランタイム", 15'700'000'000},
                                    {"iOS端末", 48'200'000'000},
                                    {"Android端末", 0},
                                    {"Xcode生成物", 9'949'999'999},
                                    {"Python（uv）キャッシュ", 1'500'000'000}});
  // Sizes are decimal GB: from 10 GB up they round to whole numbers (412.3 to 412, 15.7 to 16),
  // below that they keep one decimal (9,949,999,999 bytes to 9.9). The breakdown runs from largest
  // to smallest, and the missing Gradle label comes last as unavailable.
  EXPECT_EQ(current.summary(std::nullopt), "確認 12/17 8:05 ／ 初回の確認\n"
                                           "\n"
                                           "Mac全体　412 GB\n"
                                           "\n"
                                           "開発環境の内訳\n"
                                           "iOS端末　48 GB\n"
                                           "iOSランタイム　16 GB\n"
                                           "Xcode生成物　9.9 GB\n"
                                           "Python（uv）キャッシュ　1.5 GB\n"
                                           "Android端末　0.0 GB\n"
                                           "Gradleキャッシュ　取得できません\n"
                                           "\n"
                                           "ランタイムの値は Xcode が報告するイメージ容量です。\n"
                                           "全項目を取得できた確認を、次回の比較に使います。");
}

TEST_F(StorageSummary, ChangesAgainstThePreviousCheck) {
  auto before = report(comparedAt, {{"Mac全体", 400'000'000'000},
                                    {"iOSランタイム", 5'000'000'000},
                                    {"iOS端末", 10'000'000'000},
                                    {"Android端末", 3'040'000'000},
                                    {"Xcode生成物", 7'000'000'000},
                                    {"Gradleキャッシュ", 2'000'000'000},
                                    {"Python（uv）キャッシュ", 1'000'000'000}});
  // Each line shows current minus previous: 12.6 − 10 gives +2.6, 3.00 − 3.04 prints -0.0 with its
  // sign kept, and no change prints +0.0. Xcode生成物 is missing now, so it is unavailable with no
  // change.
  auto current = report(checkedAt, {{"Mac全体", 400'000'000'000},
                                    {"iOSランタイム", 5'000'000'000},
                                    {"iOS端末", 12'600'000'000},
                                    {"Android端末", 3'000'000'000},
                                    {"Gradleキャッシュ", 5'000'000'000},
                                    {"Python（uv）キャッシュ", 0}});
  // Equal values (runtime and Gradle) fall back to the label order.
  EXPECT_EQ(current.summary(before), "確認 12/17 8:05 ／ 比較 12/1 9:07\n"
                                     "\n"
                                     "Mac全体　400 GB（+0.0 GB）\n"
                                     "\n"
                                     "開発環境の内訳\n"
                                     "iOS端末　13 GB（+2.6 GB）\n"
                                     "Gradleキャッシュ　5.0 GB（+3.0 GB）\n"
                                     "iOSランタイム　5.0 GB（+0.0 GB）\n"
                                     "Android端末　3.0 GB（-0.0 GB）\n"
                                     "Python（uv）キャッシュ　0.0 GB（-1.0 GB）\n"
                                     "Xcode生成物　取得できません\n"
                                     "\n"
                                     "ランタイムの値は Xcode が報告するイメージ容量です。\n"
                                     "全項目を取得できた確認を、次回の比較に使います。");
}

TEST_F(StorageSummary, LabelMissingFromThePreviousCheckHasNoChange) {
  auto before = report(comparedAt, {{"iOS端末", 1}});
  auto current = report(checkedAt, {{"Mac全体", 2'000'000'000}, {"iOS端末", 1}});
  auto text = current.summary(before);
  // A label absent from the previous check prints without a change, while one byte against one
  // byte still prints 0.0 GB (+0.0 GB).
  EXPECT_NE(text.find("\nMac全体　2.0 GB\n"), std::string::npos);
  EXPECT_NE(text.find("\niOS端末　0.0 GB（+0.0 GB）\n"), std::string::npos);
}

TEST_F(StorageSummary, InvestigationRequestWrapsTheSummary) {
  auto current = report(checkedAt, {{"Mac全体", 1'000'000'000}});
  // Unavailable labels follow byte order, uppercase initials before the lowercase i, while the
  // source list at the end keeps its own fixed order.
  const std::string expected = "このMacの容量増加を調査してください。開発への影響が小さい整理候補を、用途と削"
                               "減見込みとともに示してください。"
                               "使用中のビルド・キャッシュと、再生成に必要なデータを確認し、削除や移動は対象"
                               "を私に確認してから実行してください。"
                               "迷ったら私に聞いてください。\n"
                               "\n"
                               "確認 12/17 8:05 ／ 初回の確認\n"
                               "\n"
                               "Mac全体　1.0 GB\n"
                               "\n"
                               "開発環境の内訳\n"
                               "Android端末　取得できません\n"
                               "Gradleキャッシュ　取得できません\n"
                               "Python（uv）キャッシュ　取得できません\n"
                               "Xcode生成物　取得できません\n"
                               "iOSランタイム　取得できません\n"
                               "iOS端末　取得できません\n"
                               "\n"
                               "ランタイムの値は Xcode が報告するイメージ容量です。\n"
                               "全項目を取得できた確認を、次回の比較に使います。\n"
                               "\n"
                               "内訳の対象\n"
                               "iOSランタイム  xcrun simctl runtime list -j の sizeBytes\n"
                               "iOS端末  ~/Library/Developer/CoreSimulator/Devices\n"
                               "Android端末  Android Emulator の AVD 保存先\n"
                               "Xcode生成物  ~/Library/Developer/Xcode/DerivedData\n"
                               "Gradleキャッシュ  ~/.gradle/caches\n"
                               "Python（uv）キャッシュ  ~/.cache/uv";
  EXPECT_EQ(current.investigationRequest(std::nullopt), expected);
}

TEST(StorageSummaryTimeZone, DatesFollowTheUserTimeZone) {
  // The same instant under UTC falls nine hours earlier, on the previous day, so the header
  // follows TZ at the time of the call.
  ScopedEnv tz("TZ", "UTC");
  auto current = report(checkedAt, {});
  EXPECT_TRUE(current.summary(std::nullopt).starts_with("確認 12/16 23:05 ／ 初回の確認\n"))
      << current.summary(std::nullopt);
}

} // namespace
