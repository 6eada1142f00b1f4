// The menu's history and storage items and the disk measurement's reports
// to the storage window.
#include <gtest/gtest.h>

#include <string>

#include "app/LeaseHistoryWindow.hpp"
#include "app/MenuController.hpp"
#include "app/StorageWindowController.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using korvel::test::FakePlatform;
using korvel::test::StateFixture;

namespace {

class MenuWindows : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  int diskMeasurements = 0;
  std::unique_ptr<MenuController> controller;

  void SetUp() override {
    DeviceServices services;
    services.snapshot = [](const std::optional<LeaseStore> &, const SharedLeaseStore &) {
      return Snapshot{};
    };
    services.inspectWorktree = [](const std::string &) { return std::nullopt; };
    services.measureDisk = [this](const std::vector<MeasurementTarget> &) {
      ++diskMeasurements;
      return DiskSizes{};
    };
    services.boot = [](DeviceKind, const std::string &, const std::optional<std::string> &) { return false; };
    services.stop = [](DeviceKind, const std::string &, const std::optional<std::string> &,
                       const std::optional<AndroidEndpoint> &) { return false; };
    services.measureStorage = [](const std::string &) { return std::optional<std::int64_t>(1'000'000'000); };
    controller = std::make_unique<MenuController>(desktop.platform, services);
  }
  // A loaded menu; loading also ran the first disk measurement.
  void load() {
    controller->refresh();
    desktop.settle();
    ASSERT_TRUE(controller->loaded());
    ASSERT_EQ(diskMeasurements, 1);
  }

  void choose(const std::string &titlePrefix) {
    ASSERT_TRUE(desktop.statusItem.menu);
    for (const auto &item : desktop.statusItem.menu->items)
      if (item.title.starts_with(titlePrefix) && item.handler) {
        item.handler();
        return;
      }
    FAIL() << "no item " << titlePrefix;
  }
};

TEST_F(MenuWindows, DiskMeasurementReportsToTheStorageModelWithoutAWindow) {
  controller->measureDiskIfStale(false);
  StorageWindowController *storage = controller->storageWindowIfMade();
  ASSERT_NE(storage, nullptr);
  EXPECT_TRUE(storage->model().isMeasuringDevices());
  EXPECT_FALSE(storage->hasWindow());

  desktop.settle();
  EXPECT_FALSE(storage->model().isMeasuringDevices());
  EXPECT_EQ(storage->model().deviceStorage(), controller->deviceStorage());
  EXPECT_EQ(desktop.windows.storageMade, 0);
  EXPECT_FALSE(storage->model().isMeasuring()) << "the device measurement starts no storage check";
}

TEST_F(MenuWindows, StorageItemShowsTheWindowAndItsRemeasureForcesADeviceMeasurement) {
  load();

  choose("容量の内訳…");
  EXPECT_EQ(desktop.windows.storageMade, 1);
  EXPECT_EQ(*desktop.windows.storageShows, 1);
  StorageDashboard &model = controller->storageWindowIfMade()->model();
  EXPECT_TRUE(model.isMeasuring()) << "no earlier check: one starts at once";
  desktop.settle();
  EXPECT_EQ(model.value(std::string(StorageReport::macKey)), 1'000'000'000);

  // "再測定": a storage check, and a device measurement although the last
  // one is recent.
  model.remeasure();
  EXPECT_TRUE(model.isMeasuring());
  EXPECT_TRUE(controller->measuringDisk());
  EXPECT_TRUE(model.isMeasuringDevices());
  desktop.settle();
  EXPECT_EQ(diskMeasurements, 2);
  EXPECT_FALSE(model.isMeasuringDevices());

  choose("容量の内訳…");
  EXPECT_EQ(desktop.windows.storageMade, 1);
  EXPECT_EQ(*desktop.windows.storageShows, 2);
}

TEST_F(MenuWindows, HistoryItemShowsOneWindowAndReloadsIt) {
  load();
  choose("最近の予約履歴…");
  ASSERT_NE(controller->historyWindowIfMade(), nullptr);
  EXPECT_EQ(desktop.windows.historyMade, 1);
  EXPECT_EQ(*desktop.windows.historyShows, 1);
  desktop.settle();
  choose("最近の予約履歴…");
  EXPECT_EQ(desktop.windows.historyMade, 1);
  EXPECT_EQ(*desktop.windows.historyShows, 2);
  EXPECT_EQ(desktop.background.pending(), 1u);
  desktop.settle();
}

} // namespace
