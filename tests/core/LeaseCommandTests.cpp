#include <gtest/gtest.h>

#include "core/LeaseCommand.hpp"

using namespace korvel;
using Candidates = std::vector<SharedLeaseStore::Candidate>;

TEST(LeaseCommandCandidates, SimulatorPoolsKeepNameOrderAndSkipWhatCannotBeLeased) {
  const std::vector<SimDevice> sims = {
      {"A", "u1", false, true, Devices::Pool::ios, false},
      {"B", "u2", true, false, Devices::Pool::ios, false},
      {"Booting", "u3", false, false, Devices::Pool::ios, false},
      {"NoPool", "u4", false, true, std::nullopt, false},
      {"Twin", "u5", false, true, Devices::Pool::ios, true},
  };
  // Names decide the order; missing, unpooled and ambiguous names drop out.
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::ios, {"Booting", "Missing", "B", "NoPool", "Twin", "A"},
                                     sims, std::nullopt),
            (Candidates{{"Booting", false}, {"B", false}, {"A", true}}));
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::ipad, {}, sims, std::nullopt), Candidates{});
  // The simulator list is what an iOS pool needs; the Android list is not.
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::duo, {"A"}, std::nullopt, std::vector<AndroidDevice>{}),
            std::nullopt);
}

TEST(LeaseCommandCandidates, AndroidPoolOffersVirtualDevicesShutDownUnlessBooted) {
  const std::vector<AndroidDevice> androids = {{"Dev_Pixel", true, std::nullopt},
                                               {"Dev_Pixel_2", false, std::nullopt},
                                               {"Dev_Pixel_2", true, std::nullopt}};
  // The first device of a name counts, as in the emulator's own listing.
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::android, {"Dev_Pixel_2", "Gone", "Dev_Pixel"},
                                     std::nullopt, androids),
            (Candidates{{"Dev_Pixel_2", true}, {"Dev_Pixel", false}}));
  EXPECT_EQ(
      LeaseCommand::candidates(Devices::Pool::android, {"Dev_Pixel"}, std::vector<SimDevice>{}, std::nullopt),
      std::nullopt);
}

// The usage is a fixed text agents parse; built here from its lines with the
// column gaps counted out, so an edit of the text itself shows.
TEST(LeaseCommandUsage, ExactText) {
  auto gap = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
  const std::vector<std::string> lines = {
      "Git の作業フォルダで実行すると、その worktree が予約者になります。",
      "  device-lease claim-next [ios|duo|ipad|android]" + gap(3) +
          "設定した共用端末を予約し、端末名を表示（既定: ios）",
      "  device-lease claim <端末名> [--force]" + gap(2) +
          "名前で予約。予約なしで起動中の端末は確認のうえ --force",
      "  device-lease check <端末名>" + gap(12) + "この作業の予約を確認",
      "  device-lease release <端末名>" + gap(10) + "この作業の予約を解除",
      "  device-lease list" + gap(22) + "端末と予約の一覧",
      "終了コード" + gap(2) +
          "0 成功 / 1 一覧や予約を読み書きできない / 64 使い方の誤り・無い端末 / 75 予約が取れない",
  };
  std::string expected;
  for (const auto &line : lines)
    expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_EQ(LeaseCommand::usage, expected);
  EXPECT_EQ(expected.size(), 695u);
}

// A pool name and a device name that differ only in Unicode composition are
// one device; the candidate carries the device's own spelling, which the lease
// then stores.
TEST(LeaseCommandCandidates, NamesMatchUnderCanonicalEquivalence) {
  const std::string composed = "Caf\u00e9 Phone", decomposed = "Cafe\u0301 Phone";
  const std::vector<SimDevice> sims = {{decomposed, "u1", false, true, Devices::Pool::ios, false}};
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::ios, {composed}, sims, std::nullopt),
            (Candidates{{decomposed, true}}));
  const std::vector<AndroidDevice> androids = {{composed, false, std::nullopt}};
  EXPECT_EQ(LeaseCommand::candidates(Devices::Pool::android, {decomposed}, std::nullopt, androids),
            (Candidates{{composed, true}}));
}
