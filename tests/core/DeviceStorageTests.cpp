/*
 * Tests DeviceStorage, a record of per-device disk sizes with the change since the previous
 * record. capture merges the devices, the measured sizes and an optional previous record into
 * sorted entries, either from a device list or from a Snapshot. encoded and decode give the
 * compact JSON form, and save and last keep one copy in the state directory. The tests round-trip
 * through decode wherever a later capture needs the previous record.
 */
#include <gtest/gtest.h>

#include "core/DeviceStorage.hpp"
#include "core/Json.hpp"
#include "core/Snapshot.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using korvel::test::ScopedEnv;
using korvel::test::StateFixture;

namespace {

// A decimal gigabyte, 10^9 bytes.
constexpr std::int64_t GB = 1'000'000'000;

std::vector<std::string> names(const DeviceStorage &record) {
  std::vector<std::string> out;
  for (const auto &entry : record.entries)
    out.push_back(entry.name);
  return out;
}

TEST(DeviceStorageCapture, ChangeIsKeptUntilTheSizeMovesAgain) {
  const std::vector<DeviceStorage::Device> devices = {{"ios:U1", "Dev iPhone"}};
  struct Step {
    std::int64_t bytes;
    std::optional<std::int64_t> change;
  };
  // First measurement has nothing to compare with.
  const Step steps[] = {{8 * GB, std::nullopt}, {10 * GB, 2 * GB}, {10 * GB, 2 * GB}, {9 * GB, -1 * GB}};
  std::optional<DeviceStorage> previous;
  for (const auto &step : steps) {
    auto record = DeviceStorage::capture(devices, {{"ios:U1", step.bytes}}, previous);
    ASSERT_EQ(record.entries.size(), 1u);
    EXPECT_EQ(record.entries[0].bytes, step.bytes);
    EXPECT_EQ(record.entries[0].change, step.change) << step.bytes;
    // Each step goes through the file, as it does between two runs.
    previous = DeviceStorage::decode(record.encoded());
    ASSERT_TRUE(previous);
  }
}

TEST(DeviceStorageCapture, NoChangeWithoutBothSizes) {
  DeviceStorage previous;
  // Entries are id, name, bytes, change. A has no stored size, so its stored change of 5 is
  // dropped rather than carried over. B and C are not measured now, so they get no size and no
  // change.
  previous.entries = {{"ios:A", "A", std::nullopt, 5}, {"ios:B", "B", 3 * GB, 1}, {"ios:C", "C", 4 * GB, 2}};
  const std::vector<DeviceStorage::Device> devices = {
      {"ios:A", "A"}, {"ios:B", "B"}, {"ios:D", "D"}, {"ios:C", "C"}};
  auto record = DeviceStorage::capture(devices, {{"ios:A", 1 * GB}, {"ios:D", 2 * GB}}, previous);
  std::map<std::string, DeviceStorage::Entry> byId;
  for (const auto &entry : record.entries)
    byId[entry.id] = entry;
  EXPECT_EQ(byId["ios:A"],
            (DeviceStorage::Entry{"ios:A", "A", 1 * GB, std::nullopt})); // previous had no size
  EXPECT_EQ(byId["ios:B"],
            (DeviceStorage::Entry{"ios:B", "B", std::nullopt, std::nullopt}));          // not measured now
  EXPECT_EQ(byId["ios:D"], (DeviceStorage::Entry{"ios:D", "D", 2 * GB, std::nullopt})); // new device
  EXPECT_EQ(byId["ios:C"].change, std::nullopt);
}

// Stored sizes far outside any real one: a difference that fits 64 bits is
// kept, one that does not is no change, and nothing overflows.
TEST(DeviceStorageCapture, ChangeThatWouldOverflowIsLeftOut) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char *name;
    std::int64_t before;
    std::optional<std::int64_t> changeBefore;
    std::int64_t now;
    std::optional<std::int64_t> change;
  };
  // The change is now minus before, dropped when it leaves int64. 5 minus min overflows, and max
  // minus -1 overflows. 0 minus max is -max, which fits. An unchanged size keeps its stored
  // change, even min.
  const Case cases[] = {
      {"stored minimum", min, std::nullopt, 5, std::nullopt},
      {"stored maximum, now 0", max, std::nullopt, 0, -max},
      {"stored -1, now maximum", -1, std::nullopt, max, std::nullopt},
      {"unchanged maximum keeps its stored change", max, min, max, min},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DeviceStorage previous;
    previous.entries = {{"ios:A", "A", c.before, c.changeBefore}};
    auto record = DeviceStorage::capture(std::vector<DeviceStorage::Device>{{"ios:A", "A"}},
                                         {{"ios:A", c.now}}, previous);
    EXPECT_EQ(record.entries[0].bytes, c.now);
    EXPECT_EQ(record.entries[0].change, c.change);
  }
}

TEST(DeviceStorageCapture, FirstOfRepeatedPreviousIdsWins) {
  DeviceStorage previous;
  // With two previous entries for A, the first (1 GB) is used: 3 GB minus 1 GB gives 2 GB.
  previous.entries = {{"ios:A", "A", 1 * GB, std::nullopt}, {"ios:A", "A", 2 * GB, std::nullopt}};
  auto record = DeviceStorage::capture(std::vector<DeviceStorage::Device>{{"ios:A", "A"}},
                                       {{"ios:A", 3 * GB}}, previous);
  EXPECT_EQ(record.entries[0].change, 2 * GB);
}

TEST(DeviceStorageCapture, LargestFirstThenNaturalNameOrder) {
  // A C/POSIX locale must not turn the name order into code-point order.
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv collate("LC_COLLATE", std::nullopt);
  ScopedEnv lang("LANG", "C");
  // Measured devices come first, largest to smallest, with 0 bytes still ahead of unmeasured ones.
  // Ties and unmeasured names use case-insensitive natural order, so "Same 9" precedes "Same 10"
  // and "Pixel 2" precedes "pixel 10".
  const std::vector<DeviceStorage::Device> devices = {
      {"ios:1", "pixel 10"}, {"ios:2", "Pixel 2"}, {"ios:3", "Big"},
      {"ios:4", "zeta"},     {"ios:5", "Alpha"},   {"ios:6", "beta"},
      {"ios:7", "Small"},    {"ios:8", "Same 10"}, {"ios:9", "Same 9"}};
  const DiskSizes sizes = {{"ios:3", 9 * GB}, {"ios:7", 0}, {"ios:8", 4 * GB}, {"ios:9", 4 * GB}};
  auto record = DeviceStorage::capture(devices, sizes, std::nullopt);
  const std::vector<std::string> expected = {"Big",  "Same 9",  "Same 10",  "Small", "Alpha",
                                             "beta", "Pixel 2", "pixel 10", "zeta"};
  EXPECT_EQ(names(record), expected);
}

TEST(DeviceStorageCapture, EmptySizesSortByNameAndSnapshotGivesExistingDevices) {
  Snapshot snapshot;
  // The iOS slot row never sets exists, so it is left out, as is the existing device with no udid.
  // Ids are "ios:" plus the udid and "android:" plus the device name.
  SlotRow gone;
  gone.platform = Platform::ios;
  gone.deviceName = "Ombra UI 1";
  SlotRow android;
  android.platform = Platform::android;
  android.deviceName = "Pixel_9_1";
  android.exists = true;
  DeviceRow noUdid;
  noUdid.name = "Twice";
  noUdid.exists = true;
  DeviceRow phone;
  phone.name = "Dev iPhone";
  phone.udid = "U2";
  phone.exists = true;
  snapshot.rows = {gone, android};
  snapshot.others = {noUdid, phone};

  // Without sizes the entries fall back to name order, and kind() follows each entry's platform.
  auto record = DeviceStorage::capture(snapshot, {}, std::nullopt);
  const std::vector<DeviceStorage::Entry> expected = {
      {"ios:U2", "Dev iPhone", std::nullopt, std::nullopt},
      {"android:Pixel_9_1", "Pixel_9_1", std::nullopt, std::nullopt}};
  EXPECT_EQ(record.entries, expected);
  EXPECT_EQ(record.entries[1].kind(), DeviceKind::android);
  EXPECT_EQ(record.entries[0].kind(), DeviceKind::ios);
}

TEST(DeviceStorageFile, CompactWithReferenceDateTimesAndAbsentValuesLeftOut) {
  DeviceStorage record;
  // measuredAt is written relative to Json::referenceDateOffset, so an offset of 1.5 appears as
  // 1.5. The keys come in a fixed order, absent bytes and change are omitted, and slashes are
  // escaped.
  record.measuredAt = Json::referenceDateOffset + 1.5;
  record.entries = {{"ios:A/B", "Dev/iPhone", 12, -3}, {"android:P", "P", std::nullopt, std::nullopt}};
  EXPECT_EQ(record.encoded(),
            "{\"measuredAt\":1.5,\"entries\":[{\"id\":\"ios:A\\/B\",\"name\":\"Dev\\/iPhone\","
            "\"bytes\":12,\"change\":-3},{\"id\":\"android:P\",\"name\":\"P\"}]}");
  EXPECT_EQ(DeviceStorage::decode(record.encoded()), record);
}

TEST(DeviceStorageFile, ReadingAcceptsAnyOrderAndRejectsWhatDoesNotDecode) {
  struct Case {
    const char *json;
    bool decodes;
  };
  // Decoding requires a numeric measuredAt and an entries array of objects, each with string id
  // and name. bytes and change must be integers that fit int64. A null change counts as absent,
  // and key order does not matter.
  const Case cases[] = {
      {R"({"entries":[{"name":"n","id":"i","change":null}],"measuredAt":0})", true},
      {R"({"measuredAt":10,"entries":[]})", true},
      {R"({"entries":[]})", false},
      {R"({"measuredAt":"0","entries":[]})", false},
      {R"({"measuredAt":0,"entries":{}})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i"}]})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i","name":3}]})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i","name":"n","bytes":"5"}]})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i","name":"n","bytes":1.5}]})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i","name":"n","bytes":18446744073709551615}]})", false},
      {R"({"measuredAt":0,"entries":[{"id":"i","name":"n","change":1e300}]})", false},
      {R"({"measuredAt":0,"entries":[7]})", false},
      {R"([])", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(DeviceStorage::decode(c.json).has_value(), c.decodes) << c.json;

  // int64 max still decodes, and a stored measuredAt of 0 becomes the reference offset itself.
  auto record = DeviceStorage::decode(
      R"({"entries":[{"name":"n","id":"i","change":null},{"id":"j","name":"m","bytes":9223372036854775807}],"measuredAt":0})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->measuredAt, Json::referenceDateOffset);
  EXPECT_EQ(record->entries[0], (DeviceStorage::Entry{"i", "n", std::nullopt, std::nullopt}));
  EXPECT_EQ(record->entries[1].bytes, std::numeric_limits<std::int64_t>::max());
}

TEST(DeviceStorageFile, SaveAndLastInTheStateDirectory) {
  StateFixture state;
  // last gives nullopt until something is saved, and save writes exactly encoded() with mode 0600.
  EXPECT_EQ(DeviceStorage::last(), std::nullopt);
  auto record = DeviceStorage::capture(std::vector<DeviceStorage::Device>{{"ios:A", "A"}}, {{"ios:A", 5}},
                                       std::nullopt);
  record.save();
  EXPECT_EQ(korvel::test::readFile(state.stateDir() + "/device-storage.json"), record.encoded());
  EXPECT_EQ(korvel::test::fileMode(state.stateDir() + "/device-storage.json"), 0600);
  EXPECT_EQ(DeviceStorage::last(), record);

  // A file that does not decode reads as nullopt rather than throwing.
  korvel::test::writeFile(state.stateDir() + "/device-storage.json", "{\"entries\":[]}", 0600);
  EXPECT_EQ(DeviceStorage::last(), std::nullopt);
  // A file that is not private state (a link) is not read.
  korvel::test::writeFile(state.root() + "/elsewhere.json", record.encoded(), 0600);
  // Once device-storage.json is a symbolic link to a valid file, last still gives nullopt.
  korvel::test::sh("rm '" + state.stateDir() + "/device-storage.json' && ln -s '" + state.root() +
                   "/elsewhere.json' '" + state.stateDir() + "/device-storage.json'");
  EXPECT_EQ(DeviceStorage::last(), std::nullopt);
}

} // namespace
