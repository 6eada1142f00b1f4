/*
 * Tests Devices::snapshot, which merges the simulator list, the Android emulator list, the
 * optional sibling lease store and the shared lease store into slot rows, other device rows, pool
 * membership and ordered error lines. It also tests the naming rule Devices::group and
 * matchingLegacyIPhone. Each test builds a SnapshotFixture over temporary directories, writes
 * config, owner and lease files into it, then calls build with hand-made device lists. The
 * fixture's activity lookup is deterministic, so expected lastActivity values can be computed from
 * owner paths alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/PrivateState.hpp"
#include "core/Snapshot.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Devices::Pool;

namespace {

// The udid is built from name before name is moved into the device; swapping these two lines would
// leave the udid as "UDID-" plus an empty name. isShutdown is always the negation of booted.
SimDevice sim(std::string name, bool booted = false, bool ambiguous = false,
              std::optional<Pool> pool = Pool::ios) {
  SimDevice device;
  device.udid = "UDID-" + name;
  device.name = std::move(name);
  device.booted = booted;
  device.isShutdown = !booted;
  device.pool = pool;
  device.isAmbiguous = ambiguous;
  return device;
}

// An emulator counts as booted exactly when an endpoint is given, so tests pass an endpoint only
// for running devices.
AndroidDevice avd(std::string name, std::optional<AndroidEndpoint> endpoint = std::nullopt) {
  const bool booted = endpoint.has_value();
  return AndroidDevice{std::move(name), booted, std::move(endpoint)};
}

using Sims = std::optional<std::vector<SimDevice>>;
using Avds = std::optional<std::vector<AndroidDevice>>;

// Each fixture owns its own state, worktree and common directories, so leases and config never
// leak between tests or between fresh fixtures made per case.
struct SnapshotFixture {
  StateFixture state;
  TempDir trees;
  TempDir common;
  // The shared store lives in the state directory; that is why tests find and corrupt leases.json
  // there.
  SharedLeaseStore shared{state.stateDir()};
  // Stays empty until withOmbra is called; without it the snapshot gets no sibling store and
  // slot-style names are treated as ordinary devices.
  std::optional<LeaseStore> ombra;
  std::map<std::string, int> lookups;
  // Counts calls per path and returns 1000 plus the path length. For example, a 12-character
  // worktree path yields 1012.0, which the slot helper below reproduces.
  Devices::ActivityLookup activity = [this](const std::string &path) -> std::optional<double> {
    ++lookups[path];
    return 1000.0 + static_cast<double>(path.size());
  };

  // The directory is really created because owners whose worktree is missing are pruned;
  // ExpiredLeasesArePrunedByBuilding removes one on purpose.
  std::string worktree(const std::string &name) {
    std::filesystem::create_directories(trees / name);
    return trees / name;
  }
  void withOmbra() { ombra = LeaseStore(common.path()); }
  void lease(const std::string &key, const std::string &owner) { shared.claim(key, owner, false, 500); }
  // Writes owners.json raw, bypassing the store, so tests can plant malformed or wrongly typed
  // JSON for one platform.
  void ombraOwners(Platform platform, const std::string &json) {
    const std::string folder = LeaseStore(common.path()).leaseFolder(platform);
    std::filesystem::create_directories(folder);
    writeFile(folder + "/owners.json", json);
  }
  // The directory is prepared before writing so config.json lands in the private state directory
  // with mode 0600.
  void config(const std::string &json) {
    PrivateState::prepareDirectory(state.stateDir());
    writeFile(state.stateDir() + "/config.json", json, 0600);
  }
  Snapshot build(const Sims &sims, const Avds &avds) {
    return Devices::snapshot(ombra, shared, sims, avds, activity);
  }
};

// Keeps the order of snapshot.others, so the comparisons check ordering as well as content.
std::vector<std::pair<std::string, std::string>> namesAndGroups(const Snapshot &snapshot) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto &row : snapshot.others)
    out.emplace_back(row.name, row.group);
  return out;
}

// Returns the first row with that name, or null; callers dereference it directly, so the named row
// must exist.
const DeviceRow *findRow(const Snapshot &snapshot, const std::string &name) {
  for (const auto &row : snapshot.others)
    if (row.name == name)
      return &row;
  return nullptr;
}

} // namespace

// A project is whatever precedes a trailing " UI n", " iPad n" or " Duo n" suffix. Any whitespace
// counts, including tabs, ideographic spaces and a trailing newline, and full-width digits count
// as the number. Only the last suffix is stripped, so "A UI 1 B UI 2" gives "A UI 1 B". Lowercase
// "ui", a missing number or trailing words fall to その他. Built-in shared names map to 全プロジェクト共通,
// but "Dev iPhone 6" is not one of them.
TEST(DeviceGroups, ProjectNameFromTheDeviceName) {
  const std::pair<const char *, const char *> cases[] = {
      {"Team A UI 2", "Team A"},
      {"Team A iPad 1", "Team A"},
      {"Shop Duo 12", "Shop"},
      {"Shop  UI\t 3", "Shop"},
      {"A UI 1 B UI 2", "A UI 1 B"},
      {"Shop UI 3\n", "Shop"},
      {"店舗\u3000UI\u3000２", "店舗"},
      {" UI 2", ""},
      {"Ombra UI 3", "Ombra"},
      {"Team A UI", "その他"},
      {"Team A UI 2 beta", "その他"},
      {"Team A ui 2", "その他"},
      {"TeamUI 2", "その他"},
      {"Pixel_8", "その他"},
      {"", "その他"},
      {"Dev iPhone 1", "全プロジェクト共通"},
      {"Dev iPhone", "全プロジェクト共通"},
      {"Dev_Pixel_4", "全プロジェクト共通"},
      {"Dev iPhone 6", "その他"},
  };
  for (auto [name, group] : cases)
    EXPECT_EQ(Devices::group(name), group) << name;
}

// A stored legacy name is replaced only when exactly one of "Dev iPhone" and "Dev iPhone 1"
// exists. Both present, an empty list or no list at all keep the stored "kept".
TEST(Snapshot, MatchingLegacyIPhone) {
  SharedLeaseStore store("/state");
  store.legacyIPhone = "kept";
  auto legacy = [&](const Sims &sims) { return matchingLegacyIPhone(store, sims).legacyIPhone; };
  EXPECT_EQ(legacy(std::vector{sim("Dev iPhone")}), "Dev iPhone");
  EXPECT_EQ(legacy(std::vector{sim("Dev iPhone 1"), sim("X")}), "Dev iPhone 1");
  EXPECT_EQ(legacy(std::vector{sim("Dev iPhone"), sim("Dev iPhone 1")}), "kept");
  EXPECT_EQ(legacy(std::vector<SimDevice>{}), "kept");
  EXPECT_EQ(legacy(std::nullopt), "kept");
}

// With no sibling store there are no slot rows. Every device becomes an other row, simulators
// first and then emulators, in input order. Groups list the shared group first and その他 last. All
// four pools are present even when empty. "Team A iPad 1" lands in no pool.
TEST(Snapshot, WithoutSiblingStoreSlotNamesAreOrdinaryDevices) {
  SnapshotFixture f;
  const auto snapshot = f.build(
      std::vector{sim("Dev iPhone 1"), sim("Ombra UI 3", true), sim("Team A UI 2"), sim("Team A UI"),
                  sim("Team A iPad 1", false, false, Pool::ipad), sim("Zed", false, true)},
      std::vector{avd("Pixel_8"), avd("Dev_Pixel", AndroidEndpoint{"emulator-5554", 3}), avd("Pixel_9")});
  EXPECT_TRUE(snapshot.rows.empty());
  EXPECT_TRUE(snapshot.errors.empty());
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(namesAndGroups(snapshot), (std::vector<P>{{"Dev iPhone 1", "全プロジェクト共通"},
                                                      {"Ombra UI 3", "Ombra"},
                                                      {"Team A UI 2", "Team A"},
                                                      {"Team A UI", "その他"},
                                                      {"Team A iPad 1", "Team A"},
                                                      {"Zed", "その他"},
                                                      {"Pixel_8", "その他"},
                                                      {"Dev_Pixel", "全プロジェクト共通"},
                                                      {"Pixel_9", "その他"}}));
  EXPECT_EQ(snapshot.otherGroups(),
            (std::vector<std::string>{"全プロジェクト共通", "Ombra", "Team A", "その他"}));
  EXPECT_EQ(
      snapshot.pools.namesByPool,
      (std::map<Pool, std::vector<std::string>>{
          {Pool::ios, {"Dev iPhone 1"}}, {Pool::duo, {}}, {Pool::ipad, {}}, {Pool::android, {"Dev_Pixel"}}}));

  const DeviceRow &pixel = *findRow(snapshot, "Dev_Pixel");
  EXPECT_TRUE(pixel.booted && pixel.exists && pixel.canStop());
  EXPECT_EQ(pixel.udid, std::nullopt);
  EXPECT_EQ(pixel.leaseKey(), "android:Dev_Pixel");
  EXPECT_EQ(findRow(snapshot, "Ombra UI 3")->udid, "UDID-Ombra UI 3");
  EXPECT_EQ(findRow(snapshot, "Zed")->udid, std::nullopt) << "ambiguous names carry no udid";
  // Two rows are booted: Ombra UI 3, and Dev_Pixel because it has an endpoint.
  EXPECT_EQ(snapshot.bootedCount(), 2);
  EXPECT_TRUE(f.lookups.empty()) << "rows without owner ask for no activity";
}

// Owners file: slot 1 belongs to a and slot 5 to b.
TEST(Snapshot, SlotRowsFromSiblingLeasesAndDevices) {
  SnapshotFixture f;
  f.withOmbra();
  const std::string a = f.worktree("a"), b = f.worktree("b");
  f.ombraOwners(Platform::ios, R"({"1":")" + a + R"(","5":")" + b + R"("})");
  // The shared lease on a slot name does not make b the slot's owner; the slot row takes a from
  // owners.json. The shared lease instead surfaces below as a leftover device row owned by b.
  f.lease("ios:Ombra UI 1", b); // a shared lease under a slot's name: the device is not shared
  f.lease("ios:Dev iPhone 1", a);
  const auto snapshot =
      f.build(std::vector{sim("Ombra UI 1", true), sim("Ombra UI 2", false, true), sim("Ombra iPad 4"),
                          sim("Dev iPhone 1")},
              std::vector{avd("Pixel_9", AndroidEndpoint{"emulator-5556", 7}), avd("Pixel_9_2")});
  EXPECT_TRUE(snapshot.errors.empty());

  // Mirrors the fixture's activity lookup: an owned row's lastActivity is 1000 plus the owner path
  // length.
  auto slot = [](Platform platform, int n, bool exists, bool booted, std::optional<std::string> udid,
                 std::optional<std::string> owner, std::optional<AndroidEndpoint> endpoint = std::nullopt) {
    SlotRow row;
    row.platform = platform;
    row.slot = n;
    row.deviceName = deviceName(platform, n);
    row.udid = std::move(udid);
    row.exists = exists;
    row.booted = booted;
    row.androidEndpoint = std::move(endpoint);
    if (owner) {
      row.owner = Owner(*owner);
      row.lastActivity = 1000.0 + static_cast<double>(owner->size());
    }
    return row;
  };
  // Rows run iOS, iPad, then Android, each by slot number. The ambiguous "Ombra UI 2" exists but
  // carries no udid or owner. Slot 5 has an owner but no device. Pixel_9 fills Android slot 1 and
  // Pixel_9_2 fills slot 2.
  EXPECT_EQ(snapshot.rows, (std::vector<SlotRow>{
                               slot(Platform::ios, 1, true, true, "UDID-Ombra UI 1", a),
                               slot(Platform::ios, 2, true, false, std::nullopt, std::nullopt),
                               slot(Platform::ios, 5, false, false, std::nullopt, b),
                               slot(Platform::ipad, 4, true, false, "UDID-Ombra iPad 4", std::nullopt),
                               slot(Platform::android, 1, true, true, std::nullopt, std::nullopt,
                                    AndroidEndpoint{"emulator-5556", 7}),
                               slot(Platform::android, 2, true, false, std::nullopt, std::nullopt),
                           }));
  EXPECT_TRUE(snapshot.rows[0].canStop());
  EXPECT_FALSE(snapshot.rows[1].canStop());
  EXPECT_TRUE(snapshot.rows[4].canStop());

  ASSERT_EQ(snapshot.others.size(), 2u) << "slot devices give no device rows";
  EXPECT_EQ(snapshot.others[0].name, "Dev iPhone 1");
  const DeviceRow &leftover = snapshot.others[1];
  EXPECT_EQ(leftover.name, "Ombra UI 1");
  EXPECT_FALSE(leftover.exists);
  EXPECT_FALSE(leftover.inventoryUnknown);
  EXPECT_EQ(leftover.owner, Owner(b));
  EXPECT_EQ(leftover.group, "Ombra");
  // a owns both slot 1 and the Dev iPhone 1 lease, yet it is looked up once, so activity is
  // fetched once per distinct owner.
  EXPECT_EQ(f.lookups, (std::map<std::string, int>{{a, 1}, {b, 1}})) << "one activity lookup per owner";
}

// Each source is broken differently: sharedPools has an unknown key, the iPad owners file is an
// array, the Android owners file is truncated, leases.json is not JSON, and both device lists are
// absent. The iOS owners file is valid, so it adds no line. androidHome being set is what makes
// the missing Android list an error.
TEST(Snapshot, ErrorLinesInOrderOfTheSources) {
  SnapshotFixture f;
  f.withOmbra();
  f.config(R"({"androidHome":"/sdk","sharedPools":{"watch":[]}})");
  const std::string a = f.worktree("a");
  f.ombraOwners(Platform::ios, R"({"2":")" + a + R"("})");
  f.ombraOwners(Platform::ipad, "[]");
  f.ombraOwners(Platform::android, "{");
  PrivateState::prepareDirectory(f.state.stateDir());
  writeFile(f.state.stateDir() + "/leases.json", "not json", 0600);

  const auto snapshot = f.build(std::nullopt, std::nullopt);
  const std::string folder = LeaseStore(f.common.path()).leaseFolder(Platform::ipad);
  EXPECT_EQ(snapshot.errors,
            (std::vector<std::string>{
                "共用端末の設定を読めません。config.json の sharedPools を確認してください。",
                "シミュレータの一覧を取れませんでした",
                "Ombra のiPad（Ombra iPad）の予約を読めませんでした（予約のファイルを読めません: " + folder +
                    "/owners.json）",
                "Ombra のAndroid（Pixel_9）の予約を読めませんでした（予約のファイルを読めません: " +
                    LeaseStore(f.common.path()).leaseFolder(Platform::android) + "/owners.json）",
                "共通の予約を読めませんでした（予約のファイルを読めません: " + f.state.stateDir() +
                    "/leases.json）",
                "Android エミュレーターの一覧を取れませんでした",
            }));
  // With no simulator list, the leased slot 2 cannot be matched to a device, so it is reported as
  // not existing.
  ASSERT_EQ(snapshot.rows.size(), 1u) << "only the leased iOS slot, its device unknown";
  EXPECT_FALSE(snapshot.rows[0].exists);
  EXPECT_EQ(snapshot.rows[0].owner, Owner(a));
  EXPECT_TRUE(snapshot.others.empty());
  EXPECT_EQ(snapshot.pools.namesByPool.size(), 4u);
  for (const auto &[pool, names] : snapshot.pools.namesByPool)
    EXPECT_TRUE(names.empty());
}

// The Duo owners value is a number instead of a path, so that platform's leases cannot be read and
// its error comes first.
TEST(Snapshot, UnreadableLeasesMarkRowsUnknown) {
  SnapshotFixture f;
  f.withOmbra();
  f.ombraOwners(Platform::duo, R"({"1":5})");
  const std::string a = f.worktree("a");
  f.lease("ios:Gone", a);
  f.lease("ios:Dev iPhone 1", a);
  // leases.json now holds leases; a second hard link makes it unreadable.
  const std::string leases = f.state.stateDir() + "/leases.json";
  std::filesystem::create_hard_link(leases, f.trees / "second-link");

  const auto snapshot =
      f.build(std::vector{sim("Ombra Duo 1", true), sim("Dev iPhone 1")}, std::vector<AndroidDevice>{});
  // The slot row's owner is unknown rather than empty: leaseUnknown is set and owner stays null.
  ASSERT_EQ(snapshot.rows.size(), 1u);
  EXPECT_TRUE(snapshot.rows[0].leaseUnknown);
  EXPECT_EQ(snapshot.rows[0].owner, std::nullopt);
  // Without a readable lease file the "ios:Gone" lease cannot be seen, so only the real device row
  // remains, itself marked leaseUnknown.
  ASSERT_EQ(snapshot.others.size(), 1u) << "no leftover rows without the lease file";
  EXPECT_TRUE(snapshot.others[0].leaseUnknown);
  EXPECT_EQ(snapshot.others[0].owner, std::nullopt);
  ASSERT_EQ(snapshot.errors.size(), 2u);
  EXPECT_EQ(snapshot.errors[1], "共通の予約を読めませんでした（予約のファイルを読めません: " + leases + "）");
}

// The same fixture and leases serve every case; only the device lists change between builds.
TEST(Snapshot, LeasesWhoseDeviceIsGone) {
  SnapshotFixture f;
  const std::string a = f.worktree("a"), b = f.worktree("b");
  // Keys without a known kind or without a name ("nokind", "watch:x", "ios:", ":") give no row.
  // "ios:a:b" splits at the first colon into the name "a:b".
  for (const char *key : {"ios:Gone Phone", "android:Gone Pixel", "android:Dev_Pixel", "nokind", "watch:x",
                          "ios:", ":", "ios:Team B UI 1", "ios:a:b"})
    f.lease(key, a);
  f.lease("ios:Here", b);

  struct Case {
    const char *label;
    Sims sims;
    Avds avds;
    bool iosUnknown, androidUnknown;
  };
  const Case cases[] = {
      {"both lists", std::vector{sim("Here")}, std::vector<AndroidDevice>{}, false, false},
      {"no simulator list", std::nullopt, std::vector<AndroidDevice>{}, true, false},
      {"no android list", std::vector{sim("Here")}, std::nullopt, false, true},
  };
  for (const auto &c : cases) {
    const auto snapshot = f.build(c.sims, c.avds);
    std::vector<std::string> leftovers;
    for (const auto &row : snapshot.others) {
      if (row.exists)
        continue;
      leftovers.push_back(row.leaseKey());
      EXPECT_EQ(row.owner, Owner(row.name == "Here" ? b : a)) << c.label;
      EXPECT_EQ(row.inventoryUnknown, row.kind == DeviceKind::ios ? c.iosUnknown : c.androidUnknown)
          << c.label << " " << row.name;
      EXPECT_EQ(row.udid, std::nullopt);
    }
    // Leftovers come out sorted by lease key. With no simulator list, "ios:Here" cannot be
    // confirmed and joins them at index 3, between "ios:Gone Phone" and "ios:Team B UI 1".
    std::vector<std::string> expected = {"android:Dev_Pixel", "android:Gone Pixel", "ios:Gone Phone",
                                         "ios:Team B UI 1", "ios:a:b"};
    if (!c.sims)
      expected.insert(expected.begin() + 3, "ios:Here");
    EXPECT_EQ(leftovers, expected) << c.label << ": malformed keys give no row";
    EXPECT_EQ(findRow(snapshot, "Team B UI 1")->group, "Team B");
    EXPECT_EQ(findRow(snapshot, "Dev_Pixel")->group, "その他") << "a built-in name that no device may take";
    // No config is written, so only the android: leases make the Android list expected. Its error
    // line comes last and appears only in the case without that list.
    const bool androidLine = !snapshot.errors.empty() &&
                             snapshot.errors.back() == "Android エミュレーターの一覧を取れませんでした";
    EXPECT_EQ(androidLine, !c.avds) << c.label << ": an android: lease makes the list expected";
  }
}

// Pools, leases and devices that spell one name differently (composed or
// decomposed) still meet: the device is pooled, its lease is its owner, and
// no leftover row appears. Every name keeps the spelling it came with.
TEST(Snapshot, NamesMeetUnderCanonicalEquivalence) {
  SnapshotFixture f;
  const std::string a = f.worktree("a");
  // Each pair spells the same text composed (U+00E9) and decomposed (e plus U+0301). The config,
  // the leases and the devices deliberately mix the two spellings.
  const std::string phone = "Caf\u00e9 Phone", phoneNFD = "Cafe\u0301 Phone";
  const std::string pixel = "Caf\u00e9_Pixel", pixelNFD = "Cafe\u0301_Pixel";
  f.config(R"({"sharedPools":{"ios":[")" + phone + R"("],"android":[")" + pixelNFD + R"("]}})");
  f.lease("ios:" + phone, a);
  f.lease("android:" + pixelNFD, a);
  const auto snapshot = f.build(std::vector{sim(phoneNFD)}, std::vector{avd(pixel)});
  // Pool entries keep the config's spelling, while the rows below keep the device's spelling.
  EXPECT_EQ(snapshot.pools[Pool::ios], std::vector<std::string>{phone});
  EXPECT_EQ(snapshot.pools[Pool::android], std::vector<std::string>{pixelNFD});
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(namesAndGroups(snapshot),
            (std::vector<P>{{phoneNFD, "全プロジェクト共通"}, {pixel, "全プロジェクト共通"}}));
  for (const auto &row : snapshot.others)
    EXPECT_EQ(row.owner, Owner(a)) << row.name;
}

// The Android list is expected when androidHome is present with any value, even null. It is also
// expected when the configured Android pool differs from the built-in one and is non-empty, or
// when an android: lease exists. Writing the built-in pools out verbatim, leaving the Android pool
// empty, or an unreadable config do not make it expected.
TEST(Snapshot, WhenTheAndroidListIsExpected) {
  const std::string legacyPools =
      R"("sharedPools":{"ios":["Dev iPhone 1","Dev iPhone 2","Dev iPhone 3","Dev iPhone 4","Dev iPhone 5","Dev iPhone"],)"
      R"("duo":["Dev iPhone Duo"],"ipad":["Dev iPad","Dev iPad 2","Dev iPad 3"],)"
      R"("android":["Dev_Pixel","Dev_Pixel_2","Dev_Pixel_3","Dev_Pixel_4"]})";
  struct Case {
    const char *label;
    std::optional<std::string> config;
    bool androidLease;
    bool expected;
  };
  const Case cases[] = {
      {"nothing configured", std::nullopt, false, false},
      {"androidHome", R"({"androidHome":"/sdk"})", false, true},
      {"androidHome of another type", R"({"androidHome":null})", false, true},
      {"built-in pools written out", "{" + legacyPools + "}", false, false},
      {"built-in pools and androidHome", R"({"androidHome":"/sdk",)" + legacyPools + "}", false, true},
      {"own android pool", R"({"sharedPools":{"android":["Mine"]}})", false, true},
      {"own pools, android empty", R"({"sharedPools":{"ios":["Mine"],"android":[]}})", false, false},
      {"an android lease", std::nullopt, true, true},
      {"unreadable config", "[", false, false},
  };
  // A fresh fixture per case keeps one case's config and lease out of the next. The simulator list
  // is given but empty, so only the Android line can appear.
  for (const auto &c : cases) {
    SnapshotFixture f;
    if (c.config)
      f.config(*c.config);
    if (c.androidLease)
      f.lease("android:Dev_Pixel", f.worktree("a"));
    const auto snapshot = f.build(std::vector<SimDevice>{}, std::nullopt);
    bool line = false;
    for (const auto &error : snapshot.errors)
      line = line || error == "Android エミュレーターの一覧を取れませんでした";
    EXPECT_EQ(line, c.expected) << c.label;
  }
}

// Configured pools are filtered against the devices. "Missing" has no device, "Ombra UI 1" is a
// slot device and "Twin" is ambiguous. "Dev_Pixel_2" is an emulator named in the iOS pool and "Dev
// iPad" is a simulator named in the Android pool; all of these are dropped.
TEST(Snapshot, PoolsKeepOnlyDevicesThatMayBelong) {
  SnapshotFixture f;
  f.withOmbra();
  f.config(R"({"sharedPools":{"ios":["Missing","Ombra UI 1","Twin","Dev_Pixel_2","Dev iPhone 2"],)"
           R"("duo":["Dev iPhone Duo"],"android":["Dev_Pixel","Dev iPad"]}})");
  const auto snapshot = f.build(
      std::vector{sim("Dev iPhone 1"), sim("Dev iPhone 2"), sim("Ombra UI 1"), sim("Twin", false, true),
                  sim("Dev iPhone Duo", false, false, Pool::duo), sim("Dev iPad", false, false, Pool::ipad)},
      std::vector{avd("Dev_Pixel"), avd("Dev_Pixel_2")});
  EXPECT_EQ(snapshot.pools.namesByPool,
            (std::map<Pool, std::vector<std::string>>{{Pool::ios, {"Dev iPhone 2"}},
                                                      {Pool::duo, {"Dev iPhone Duo"}},
                                                      {Pool::ipad, {}},
                                                      {Pool::android, {"Dev_Pixel"}}}));
  using P = std::pair<std::string, std::string>;
  // With sharedPools configured, the unlisted "Dev iPhone 1" falls to その他. Dropped pool entries
  // also lose the shared group. "Ombra UI 1" is a slot device and gives no row.
  EXPECT_EQ(namesAndGroups(snapshot), (std::vector<P>{{"Dev iPhone 1", "その他"},
                                                      {"Dev iPhone 2", "全プロジェクト共通"},
                                                      {"Twin", "その他"},
                                                      {"Dev iPhone Duo", "全プロジェクト共通"},
                                                      {"Dev iPad", "その他"},
                                                      {"Dev_Pixel", "全プロジェクト共通"},
                                                      {"Dev_Pixel_2", "その他"}}));
}

// The lease under the bare legacy name is moved to the existing "Dev iPhone 1". Building rewrites
// the shared store under the new key, not just the row.
TEST(Snapshot, LegacyIPhoneLeaseFollowsTheExistingName) {
  SnapshotFixture f;
  const std::string a = f.worktree("a");
  f.lease("ios:Dev iPhone", a);
  const auto snapshot = f.build(std::vector{sim("Dev iPhone 1")}, std::vector<AndroidDevice>{});
  ASSERT_EQ(snapshot.others.size(), 1u);
  EXPECT_EQ(snapshot.others[0].name, "Dev iPhone 1");
  EXPECT_EQ(snapshot.others[0].owner, Owner(a));
  EXPECT_EQ(f.shared.all().count("ios:Dev iPhone 1"), 1u);
}

// Once the owner's worktree directory is gone, building drops its leases from both stores and
// writes them back as empty objects.
TEST(Snapshot, ExpiredLeasesArePrunedByBuilding) {
  SnapshotFixture f;
  f.withOmbra();
  const std::string gone = f.worktree("gone");
  f.lease("ios:Dev iPhone 1", gone);
  f.ombraOwners(Platform::ios, R"({"1":")" + gone + R"("})");
  std::filesystem::remove(gone);
  const auto snapshot = f.build(std::vector{sim("Dev iPhone 1")}, std::vector<AndroidDevice>{});
  EXPECT_TRUE(snapshot.rows.empty());
  EXPECT_EQ(snapshot.others.at(0).owner, std::nullopt);
  EXPECT_EQ(readFile(LeaseStore(f.common.path()).leaseFolder(Platform::ios) + "/owners.json"), "{}");
  EXPECT_EQ(readFile(f.state.stateDir() + "/leases.json"), "{}");
}
