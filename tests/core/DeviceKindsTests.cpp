/*
 * Checks the exact string forms of device kinds and pools, the fixed pool order with each pool's
 * built-in names, and the name patterns that count as Ombra slots for each kind.
 */
#include <gtest/gtest.h>

#include "core/DeviceKinds.hpp"

using namespace korvel;

TEST(DeviceKinds, RawValuesAreExactAndCaseSensitive) {
  EXPECT_EQ(deviceKindFromRaw("ios"), DeviceKind::ios);
  EXPECT_EQ(deviceKindFromRaw("android"), DeviceKind::android);
  // Matching is exact: any difference in case, or any surrounding space, gives no kind.
  for (const char *bad : {"iOS", "Android", "", " ios", "ios "})
    EXPECT_FALSE(deviceKindFromRaw(bad)) << bad;
  EXPECT_EQ(Devices::poolFromRaw("android"), Devices::Pool::android);
  EXPECT_EQ(Devices::kind(*Devices::poolFromRaw("android")), DeviceKind::android);
  EXPECT_FALSE(Devices::poolFromRaw("Duo"));
  EXPECT_FALSE(Devices::poolFromRaw(""));
}

TEST(DeviceKinds, PoolsInFixedOrderWithDefaultNames) {
  std::vector<std::string> titles;
  // allPools fixes the order: iPhone, Duo, iPad, Android. The first three all belong to the ios
  // kind.
  for (auto pool : Devices::allPools)
    titles.emplace_back(Devices::title(pool));
  EXPECT_EQ(titles, (std::vector<std::string>{"iPhone", "Duo", "iPad", "Android"}));
  EXPECT_EQ(Devices::names(Devices::Pool::ios),
            (std::vector<std::string>{"Dev iPhone 1", "Dev iPhone 2", "Dev iPhone 3", "Dev iPhone 4", "Dev iPhone 5"}));
  EXPECT_EQ(Devices::names(Devices::Pool::duo), (std::vector<std::string>{"Dev iPhone Duo"}));
  EXPECT_EQ(Devices::names(Devices::Pool::ipad), (std::vector<std::string>{"Dev iPad", "Dev iPad 2", "Dev iPad 3"}));
  EXPECT_EQ(Devices::names(Devices::Pool::android),
            (std::vector<std::string>{"Dev_Pixel", "Dev_Pixel_2", "Dev_Pixel_3", "Dev_Pixel_4"}));
  for (auto pool : {Devices::Pool::ios, Devices::Pool::duo, Devices::Pool::ipad})
    EXPECT_EQ(Devices::kind(pool), DeviceKind::ios);
}

TEST(DeviceKinds, OmbraSlotNames) {
  struct Case {
    DeviceKind kind;
    const char *name;
    bool slot;
  };
  // iOS slots are "Ombra UI", "Ombra Duo" or "Ombra iPad" followed by a single space and one digit
  // from 1 to 9. Android slots are "Pixel_9", or "Pixel_9_" followed by 2 to 9, so the suffixes
  // _1, _0 and _10 fail. Case and spacing must match exactly, and a pattern only counts for its
  // own kind.
  const Case cases[] = {
      {DeviceKind::ios, "Ombra UI 1", true},     {DeviceKind::ios, "Ombra Duo 9", true},
      {DeviceKind::ios, "Ombra iPad 5", true},   {DeviceKind::android, "Ombra UI 1", false},
      {DeviceKind::android, "Pixel_9", true},    {DeviceKind::android, "Pixel_9_2", true},
      {DeviceKind::android, "Pixel_9_9", true},  {DeviceKind::android, "Pixel_9_1", false},
      {DeviceKind::android, "Pixel_9_0", false}, {DeviceKind::android, "Pixel_9_10", false},
      {DeviceKind::ios, "Pixel_9", false},       {DeviceKind::ios, "Ombra UI 0", false},
      {DeviceKind::ios, "Ombra UI 10", false},   {DeviceKind::ios, "Ombra UI  1", false},
      {DeviceKind::ios, "ombra ui 1", false},    {DeviceKind::ios, "Ombra UI 1 ", false},
      {DeviceKind::ios, "Ombra UI ", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Devices::isOmbraSlot(c.kind, c.name), c.slot) << c.name;
}
