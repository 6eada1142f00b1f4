/*
 * Tests PoolSettingsModel, which reads the shared pools from config.json in a state directory,
 * runs a discovery callback as a background job to get a PoolInventory, lets rows tick, untick and
 * move device names between pools, and writes the selection back on save. ModelFixture builds the
 * model directly over a fresh directory with counting callbacks, and PoolSettingsModelProbe
 * overwrites the private selection after a load so a case can start from any selection. The
 * PoolSettingsWindow tests check that one window keeps its model while it is open, that closing
 * drops edits, and that a discovery ending after a close or a replacement leaves the model as it
 * was. The last test opens the window from MenuController's item and saves while the menu is open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "app/MenuController.hpp"
#include "app/PoolSettingsModel.hpp"
#include "app/PoolSettingsWindow.hpp"
#include "core/PrivateState.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

namespace korvel::app {
// Declared inside korvel::app so it can name the model's private selection_; callers use it only
// after a load, because a later load would replace the selection again.
struct PoolSettingsModelProbe {
  static void setSelection(PoolSettingsModel &model, DevicePools pools) {
    model.selection_ = std::move(pools);
  }
};
} // namespace korvel::app

using namespace korvel;
using namespace korvel::test;
using app::PoolDisplay;
using app::PoolSettingsModel;
using app::PoolSettingsWindow;
using Devices::Pool;

namespace {

using Names = std::map<Pool, std::vector<std::string>>;
using Choice = PoolInventory::Choice;

// With no suggested pool the choice carries PoolNotes::ombra; the sections test shows such a row
// with its tick disabled and no effective pool.
Choice ios(std::string name, std::optional<Pool> suggested = Pool::ios) {
  Choice c{std::move(name), DeviceKind::ios, suggested, std::nullopt};
  if (!suggested)
    c.note = PoolNotes::ombra;
  return c;
}
// The Android counterpart: no suggested pool gives PoolNotes::duplicate.
Choice android(std::string name, std::optional<Pool> suggested = Pool::android) {
  Choice c{std::move(name), DeviceKind::android, suggested, std::nullopt};
  if (!suggested)
    c.note = PoolNotes::duplicate;
  return c;
}

// Both lists count as available by default, so a section shows no unavailable message unless a
// test passes false.
PoolInventory inventoryOf(std::vector<Choice> choices, bool iosAvailable = true,
                          bool androidAvailable = true) {
  return PoolInventory{std::move(choices), iosAvailable, androidAvailable};
}

// The directory is prepared first so the write has somewhere to go; mode 0600 gives only the owner
// read and write access.
void writeConfig(const StateFixture &state, const std::string &json) {
  PrivateState::prepareDirectory(state.stateDir());
  writeFile(state.stateDir() + "/config.json", json, 0600);
}

// A model over a fresh state directory whose discovery answers `found`.
struct ModelFixture {
  StateFixture state;
  FakePlatform desk;
  // The default discovery answer has three iOS devices suggested for ios, duo and ipad and one
  // Android device; with no configured pools FirstLoad expects each name in its suggested pool.
  PoolInventory found = inventoryOf({ios("Dev iPhone 1"), ios("Dev iPhone Duo", Pool::duo),
                                     ios("Dev iPad", Pool::ipad), android("Dev_Pixel")});
  // Counters for the discovery, save and close callbacks, so tests can tell whether each ran once
  // or not at all.
  int discoveries = 0;
  int saves = 0;
  int closes = 0;
  std::unique_ptr<PoolSettingsModel> model;

  ModelFixture() {
    PrivateState::prepareDirectory(state.stateDir());
    // The lambda returns `found` as it stands when discovery runs, so a test may change `found`
    // after building the fixture and before loading.
    model = std::make_unique<PoolSettingsModel>(
        state.stateDir(), desk.mainThread, desk.background, desk.desktop, [this] { ++saves; },
        [this] { ++closes; },
        [this](const std::string &) {
          ++discoveries;
          return found;
        });
  }
  void load() {
    model->reload();
    // reload only queues the discovery; settle lets it finish so the model ends up loaded.
    desk.settle();
  }
  // A model already loaded, then given the selection as it stands.
  void loadWith(const Names &names) {
    load();
    app::PoolSettingsModelProbe::setSelection(*model, DevicePools(names));
  }
};

} // namespace

// Every edit a row can make, as one step after another from a loaded state.
TEST(PoolSettingsModel, SetPoolMovesNamesAndRemembersThePool) {
  struct Step {
    // An empty pool is an untick; a pool is a tick or a move into that pool.
    std::optional<Pool> pool;
    std::string name;
    DeviceKind kind;
  };
  struct Case {
    const char *label;
    Names start;
    std::vector<Step> steps;
    Names expected;
    // Keys read "kind:name" as spelled in the step, e.g. "ios:A". An untick records the pool left,
    // a tick or move records the pool entered, and a step that changes nothing records nothing.
    std::map<std::string, Pool> lastPool;
  };
  // Trace of the move case: start ios{A} and duo{X,Y}; setPool(duo, "A") takes A out of ios, which
  // stays present but empty, appends it to duo giving {X,Y,A}, and records ios:A as duo.
  const Case cases[] = {
      {"untick removes and remembers the pool left",
       {{Pool::duo, {"A", "B"}}},
       {{std::nullopt, "A", DeviceKind::ios}},
       {{Pool::duo, {"B"}}},
       {{"ios:A", Pool::duo}}},
      {"tick appends at the end, making an absent pool present",
       {{Pool::ios, {"A"}}},
       {{Pool::ipad, "B", DeviceKind::ios}},
       {{Pool::ios, {"A"}}, {Pool::ipad, {"B"}}},
       {{"ios:B", Pool::ipad}}},
      {"move between pools appends at the end; the old pool stays present when empty",
       {{Pool::ios, {"A"}}, {Pool::duo, {"X", "Y"}}},
       {{Pool::duo, "A", DeviceKind::ios}},
       {{Pool::ios, {}}, {Pool::duo, {"X", "Y", "A"}}},
       {{"ios:A", Pool::duo}}},
      {"a name listed twice leaves its pool entirely",
       {{Pool::ios, {"A", "B", "A"}}},
       {{std::nullopt, "A", DeviceKind::ios}},
       {{Pool::ios, {"B"}}},
       {{"ios:A", Pool::ios}}},
      {"untick and tick back into the remembered pool",
       {{Pool::ios, {"A"}}, {Pool::duo, {"D"}}},
       {{std::nullopt, "D", DeviceKind::ios}, {Pool::duo, "D", DeviceKind::ios}},
       {{Pool::ios, {"A"}}, {Pool::duo, {"D"}}},
       {{"ios:D", Pool::duo}}},
      {"the current pool asked again changes nothing",
       {{Pool::ios, {"A", "B"}}},
       {{Pool::ios, "A", DeviceKind::ios}},
       {{Pool::ios, {"A", "B"}}},
       {}},
      {"unticking a device in no pool changes nothing",
       {{Pool::ios, {"A"}}},
       {{std::nullopt, "Z", DeviceKind::ios}},
       {{Pool::ios, {"A"}}},
       {}},
      {"an ios name does not see the android pool",
       {{Pool::android, {"A"}}},
       {{Pool::ios, "A", DeviceKind::ios}},
       {{Pool::android, {"A"}}, {Pool::ios, {"A"}}},
       {{"ios:A", Pool::ios}}},
      {"canonically equal names are one device",
       {{Pool::ios, {"Caf\u00e9"}}},
       {{std::nullopt, "Cafe\u0301", DeviceKind::ios}},
       {{Pool::ios, {}}},
       {{"ios:Cafe\u0301", Pool::ios}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh fixture per case, so no selection or remembered pool carries over between cases.
    ModelFixture f;
    f.loadWith(c.start);
    for (const auto &step : c.steps)
      f.model->setPool(step.pool, step.name, step.kind);
    EXPECT_EQ(f.model->selection(), DevicePools(c.expected));
    EXPECT_EQ(f.model->lastPool(), c.lastPool);
  }
}

// Replacing config.json with a folder makes save fail. The error then survives setPool calls that
// change nothing and clears only on a call that changes the selection.
TEST(PoolSettingsModel, SaveErrorIsClearedOnlyByARealChange) {
  ModelFixture f;
  f.loadWith({{Pool::ios, {"A"}}});
  std::filesystem::remove(f.state.stateDir() + "/config.json");
  std::filesystem::create_directory(f.state.stateDir() + "/config.json");
  f.model->save();
  ASSERT_EQ(f.model->saveError(), PoolSettingsModel::saveErrorText);

  f.model->setPool(Pool::ios, "A", DeviceKind::ios);
  EXPECT_EQ(f.model->saveError(), PoolSettingsModel::saveErrorText) << "asking for the current pool";
  f.model->setPool(std::nullopt, "Z", DeviceKind::ios);
  EXPECT_EQ(f.model->saveError(), PoolSettingsModel::saveErrorText) << "unticking a device in no pool";
  // Moving A from ios to duo is a real change, so the error clears.
  f.model->setPool(Pool::duo, "A", DeviceKind::ios);
  EXPECT_EQ(f.model->saveError(), std::nullopt);
}

// The effective pool comes from the first that applies: the pool the name is in, even if not
// allowed; else the remembered pool if it is allowed; else the suggestion; else none.
TEST(PoolSettingsModel, EffectivePool) {
  struct Case {
    const char *label;
    Names selection;
    std::vector<std::pair<std::optional<Pool>, std::string>> before; // edits made first
    std::optional<Pool> suggested;
    std::vector<Pool> allowed;
    std::optional<Pool> expected;
  };
  const std::vector<Pool> iosDuo{Pool::ios, Pool::duo};
  const Case cases[] = {
      {"the pool it is in wins", {{Pool::duo, {"A"}}}, {}, Pool::ios, iosDuo, Pool::duo},
      {"a pool it is in though not allowed", {{Pool::ipad, {"A"}}}, {}, Pool::ios, iosDuo, Pool::ipad},
      {"else the remembered pool when allowed",
       {{Pool::duo, {"A"}}},
       {{std::nullopt, "A"}},
       Pool::ios,
       iosDuo,
       Pool::duo},
      {"a remembered pool no longer allowed falls back to the suggestion",
       {{Pool::duo, {"A"}}},
       {{std::nullopt, "A"}},
       Pool::ipad,
       {Pool::ipad},
       Pool::ipad},
      {"else the suggestion", {}, {}, Pool::ios, iosDuo, Pool::ios},
      {"no suggestion and nothing remembered", {}, {}, std::nullopt, {}, std::nullopt},
      {"a missing device's effective pool is its pool",
       {{Pool::ios, {"A"}}},
       {},
       std::nullopt,
       {},
       Pool::ios},
      {"a missing device once unticked has none",
       {{Pool::ios, {"A"}}},
       {{std::nullopt, "A"}},
       std::nullopt,
       {},
       std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ModelFixture f;
    f.loadWith(c.selection);
    // These edits run before the query so lastPool holds a remembered pool. An untick also takes A
    // out of every pool, so its current pool no longer decides.
    for (const auto &[pool, name] : c.before)
      f.model->setPool(pool, name, DeviceKind::ios);
    EXPECT_EQ(f.model->effectivePool("A", DeviceKind::ios, c.suggested, c.allowed), c.expected);
  }
}

TEST(PoolSettingsModel, SectionsOfAMixedInventory) {
  ModelFixture f;
  // Android is reported unavailable (the second flag false), and the fourth iOS choice has no
  // suggestion, so it carries PoolNotes::ombra.
  f.found = inventoryOf({ios("Dev iPhone 1"), ios("Dev iPhone Duo", Pool::duo), ios("Dev iPad", Pool::ipad),
                         ios("Ombra UI 1", std::nullopt)},
                        true, false);
  // The selection holds an iOS name discovery did not find and an Android name listed twice.
  // Unticking Dev iPhone Duo next leaves duo empty but remembers duo for that name.
  f.loadWith({{Pool::ios, {"Dev iPhone 1", "Gone iPhone"}},
              {Pool::duo, {"Dev iPhone Duo"}},
              {Pool::android, {"Dev_Pixel", "Dev_Pixel"}}});
  f.model->setPool(std::nullopt, "Dev iPhone Duo", DeviceKind::ios);

  auto sections = f.model->sections();
  ASSERT_EQ(sections.size(), 2u);
  const auto &first = sections[0];
  EXPECT_EQ(first.title, "iOS シミュレーター");
  EXPECT_TRUE(first.available);
  EXPECT_EQ(first.message, std::nullopt);

  struct Expected {
    std::string name;
    std::optional<std::string> note;
    bool missing, ticked, tickEnabled;
    std::optional<Pool> effective;
    PoolDisplay display;
    bool divider;
  };
  // Discovered devices come first in inventory order, then configured names discovery did not
  // find, with a divider after every row but the last. Here only the ticked, discovered row gets a
  // pool menu; the unticked Duo still shows duo from memory.
  const std::vector<Expected> firstRows = {
      {"Dev iPhone 1", std::nullopt, false, true, true, Pool::ios, PoolDisplay::menu, true},
      {"Dev iPhone Duo", std::nullopt, false, false, true, Pool::duo, PoolDisplay::text, true},
      {"Dev iPad", std::nullopt, false, false, true, Pool::ipad, PoolDisplay::text, true},
      {"Ombra UI 1", "Ombra で管理", false, false, false, std::nullopt, PoolDisplay::none, true},
      {"Gone iPhone", "端末が見つかりません", true, true, true, Pool::ios, PoolDisplay::text, false},
  };
  // The same name listed twice yields two rows. Both are missing because the Android list was
  // unavailable.
  const std::vector<Expected> secondRows = {
      {"Dev_Pixel", "端末の状態は未確認", true, true, true, Pool::android, PoolDisplay::text, true},
      {"Dev_Pixel", "端末の状態は未確認", true, true, true, Pool::android, PoolDisplay::text, false},
  };
  auto check = [](const app::PoolSettingsSection &section, const std::vector<Expected> &rows) {
    ASSERT_EQ(section.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto &row = section.rows[i];
      const auto &want = rows[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(row.name, want.name);
      EXPECT_EQ(row.note, want.note);
      EXPECT_EQ(row.missing, want.missing);
      EXPECT_EQ(row.ticked, want.ticked);
      EXPECT_EQ(row.tickEnabled, want.tickEnabled);
      EXPECT_EQ(row.effectivePool, want.effective);
      EXPECT_EQ(row.display, want.display);
      EXPECT_EQ(row.dividerAfter, want.divider);
    }
  };
  check(first, firstRows);
  EXPECT_EQ(sections[1].title, "Android エミュレーター");
  EXPECT_EQ(sections[1].message,
            "一覧を取得できません。Android Studio の SDK と Emulator の設定を確認してください。");
  check(sections[1], secondRows);

  // 4 = Dev iPhone 1, Gone iPhone and Dev_Pixel twice; Dev iPhone Duo was unticked.
  EXPECT_EQ(f.model->selectedCount(), 4u) << "a name listed twice counts twice";
  using Counts = std::vector<std::pair<Pool, std::size_t>>;
  // duo, emptied by the untick, gets no entry, and ios and android each count 2.
  EXPECT_EQ(f.model->poolCounts(), (Counts{{Pool::ios, 2}, {Pool::android, 2}}))
      << "an emptied pool is left out";

  // Unticking a missing device makes its row vanish.
  f.model->setPool(std::nullopt, "Gone iPhone", DeviceKind::ios);
  sections = f.model->sections();
  // Five rows become four, and the new last row loses its divider.
  ASSERT_EQ(sections[0].rows.size(), 4u);
  EXPECT_FALSE(sections[0].rows.back().dividerAfter);
}

// Names are matched by their canonical form also when the list is built
// from lookups rather than comparisons.
TEST(PoolSettingsModel, SectionsMatchCanonicallyEqualNames) {
  ModelFixture f;
  // The same text spelled with a precomposed accented letter and with a base letter plus a
  // combining accent.
  const std::string composed = "Caf\u00e9 iPhone", decomposed = "Cafe\u0301 iPhone";
  f.found = inventoryOf({ios(composed)});
  f.loadWith({{Pool::ios, {decomposed}}});
  const auto rows = f.model->sections()[0].rows;
  ASSERT_EQ(rows.size(), 1u) << "no missing-device row for the configured spelling";
  // The row takes the inventory's spelling, not the configured one.
  EXPECT_EQ(rows[0].name, composed);
  EXPECT_FALSE(rows[0].missing);
  EXPECT_TRUE(rows[0].ticked);
  EXPECT_EQ(rows[0].currentPool, Pool::ios);
}

TEST(PoolSettingsModel, SectionMessages) {
  struct Case {
    const char *label;
    PoolInventory found;
    std::optional<std::string> iosMessage, androidMessage;
  };
  // Empty lists give the same message in both sections. An unavailable list gives a different
  // message, and only in its own section.
  const Case cases[] = {
      {"both lists empty", inventoryOf({}), "利用できる端末がありません", "利用できる端末がありません"},
      {"simulators unavailable", inventoryOf({android("P")}, false, true),
       "一覧を取得できません。Xcode の選択と iOS ランタイムを確認してください。", std::nullopt},
      {"both present", inventoryOf({ios("A"), android("P")}), std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ModelFixture f;
    f.found = c.found;
    f.load();
    auto sections = f.model->sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].message, c.iosMessage);
    EXPECT_EQ(sections[1].message, c.androidMessage);
  }
}

// Each case checks the model before reload (loading, nothing to save or rediscover), while
// discovery is queued, and after it finishes.
TEST(PoolSettingsModel, FirstLoad) {
  struct Case {
    const char *label;
    std::optional<std::string> config;
    DevicePools expected;
  };
  // With no config.json, or one without sharedPools, each discovered name goes to its suggested
  // pool. Configured pools are taken as written, even with names discovery never reports, and
  // discovered names are not added.
  const Case cases[] = {
      {"no config.json: the inventory's proposal", std::nullopt,
       DevicePools(Names{{Pool::ios, {"Dev iPhone 1"}},
                         {Pool::duo, {"Dev iPhone Duo"}},
                         {Pool::ipad, {"Dev iPad"}},
                         {Pool::android, {"Dev_Pixel"}}})},
      {"no sharedPools: the inventory's proposal", R"({"warnGB":80})",
       DevicePools(Names{{Pool::ios, {"Dev iPhone 1"}},
                         {Pool::duo, {"Dev iPhone Duo"}},
                         {Pool::ipad, {"Dev iPad"}},
                         {Pool::android, {"Dev_Pixel"}}})},
      {"configured pools, undiscovered names kept", R"({"sharedPools":{"ipad":["Old iPad"]}})",
       DevicePools(Names{{Pool::ipad, {"Old iPad"}}})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ModelFixture f;
    if (c.config)
      writeConfig(f.state, *c.config);
    EXPECT_TRUE(f.model->loading());
    EXPECT_FALSE(f.model->canSave());
    EXPECT_FALSE(f.model->canRediscover());
    f.model->reload();
    EXPECT_TRUE(f.model->loading()) << "discovery still running";
    // Exactly one job is queued, at userInitiated priority.
    EXPECT_EQ(f.desk.background.pendingPriorities(), std::vector{app::Priority::userInitiated});
    EXPECT_TRUE(f.model->sections().empty());
    f.desk.settle();
    EXPECT_FALSE(f.model->loading());
    EXPECT_TRUE(f.model->canSave());
    EXPECT_EQ(f.model->inventory(), f.found);
    EXPECT_EQ(f.model->selection(), c.expected);
  }
}

// Reloading a loaded model keeps its unsaved selection and remembered pools and shows the previous
// inventory until the new discovery ends.
TEST(PoolSettingsModel, RediscoveryKeepsEditsAndShowsTheOldListMeanwhile) {
  ModelFixture f;
  f.loadWith({{Pool::ios, {"Dev iPhone 1"}}});
  f.model->setPool(Pool::duo, "Dev iPhone Duo", DeviceKind::ios);
  const DevicePools edited = f.model->selection();
  // The file on disk now disagrees with the edited selection; the reload below does not read it
  // into the loaded model.
  writeConfig(f.state, R"({"sharedPools":{"ios":["Someone else"]}})");

  f.found = inventoryOf({ios("Dev iPhone 1"), ios("New iPhone")});
  f.model->reload();
  EXPECT_TRUE(f.model->loading());
  EXPECT_FALSE(f.model->canSave());
  // Three iOS rows from the old inventory: Dev iPhone 1, Dev iPhone Duo and Dev iPad.
  EXPECT_EQ(f.model->sections()[0].rows.size(), 3u) << "the previous inventory stays on show";
  f.desk.settle();
  EXPECT_EQ(f.model->selection(), edited);
  EXPECT_EQ(f.model->inventory(), f.found);
  EXPECT_EQ(f.model->lastPool().size(), 1u);
  // One discovery from the first load, one from the reload.
  EXPECT_EQ(f.discoveries, 2);
}

// A configuration the model cannot read stops the load before discovery and clears the inventory.
// Rediscovery stays possible, and a later good file is read afresh.
TEST(PoolSettingsModel, ConfigurationErrorThenRediscovery) {
  ModelFixture f;
  f.loadWith({{Pool::ios, {"Dev iPhone 1"}}});
  f.model->setPool(std::nullopt, "Dev iPhone 1", DeviceKind::ios);

  // "watch" is not one of the pools the model accepts, which makes this a load error.
  writeConfig(f.state, R"({"sharedPools":{"watch":[]}})");
  f.model->reload();
  EXPECT_EQ(f.desk.background.pending(), 0u) << "no discovery after a configuration error";
  EXPECT_FALSE(f.model->loading());
  EXPECT_EQ(f.model->loadError(), PoolSettingsModel::loadErrorText);
  EXPECT_EQ(f.model->inventory(), std::nullopt);
  EXPECT_FALSE(f.model->canSave());
  EXPECT_TRUE(f.model->canRediscover());
  EXPECT_TRUE(f.model->sections().empty());

  writeConfig(f.state, R"({"sharedPools":{"android":["Dev_Pixel"]}})");
  f.model->reload();
  EXPECT_EQ(f.model->loadError(), std::nullopt);
  EXPECT_TRUE(f.model->loading());
  f.desk.settle();
  EXPECT_EQ(f.model->selection(), DevicePools(Names{{Pool::android, {"Dev_Pixel"}}}))
      << "read again from the configuration, the unsaved edit dropped";
  // The one remembered pool comes from the untick made before the error.
  EXPECT_EQ(f.model->lastPool().size(), 1u) << "a load leaves the remembered pools alone";
}

// Saving keeps the file's other keys and writes all four pools, empty ones included, with keys in
// sorted order. The save and close callbacks each run once.
TEST(PoolSettingsModel, SaveWritesTheSelectionCallsBackOnceAndCloses) {
  ModelFixture f;
  writeConfig(f.state, R"({"warnGB":80})");
  f.load();
  // The load took the proposal; unticking Dev iPad leaves ipad empty, and moving Dev iPhone Duo
  // appends it to ios after Dev iPhone 1, leaving duo empty.
  f.model->setPool(std::nullopt, "Dev iPad", DeviceKind::ios);
  f.model->setPool(Pool::ios, "Dev iPhone Duo", DeviceKind::ios);
  f.model->save();
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(f.closes, 1);
  EXPECT_EQ(readFile(f.state.stateDir() + "/config.json"), "{\n"
                                                           "  \"sharedPools\" : {\n"
                                                           "    \"android\" : [\n"
                                                           "      \"Dev_Pixel\"\n"
                                                           "    ],\n"
                                                           "    \"duo\" : [],\n"
                                                           "    \"ios\" : [\n"
                                                           "      \"Dev iPhone 1\",\n"
                                                           "      \"Dev iPhone Duo\"\n"
                                                           "    ],\n"
                                                           "    \"ipad\" : []\n"
                                                           "  },\n"
                                                           "  \"warnGB\" : 80\n"
                                                           "}");
}

// A save that cannot write config.json leaves both callbacks uncalled, the selection and the
// ability to save unchanged, and the error set until a real change.
TEST(PoolSettingsModel, SaveFailureKeepsTheWindowAndTheSelection) {
  struct Case {
    const char *label;
    std::function<void(const std::string &file)> breakIt;
  };
  const Case cases[] = {
      {"a folder in its place",
       [](const std::string &file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       }},
      {"a symbolic link in its place",
       [](const std::string &file) {
         const std::string elsewhere = file + ".elsewhere";
         writeFile(elsewhere, "{}", 0600);
         std::filesystem::remove(file);
         // The link points at a real file, yet the save still ends in the save error.
         std::filesystem::create_symlink(elsewhere, file);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ModelFixture f;
    f.loadWith({{Pool::ios, {"Dev iPhone 1"}}});
    f.model->setPool(Pool::android, "Dev_Pixel", DeviceKind::android);
    const DevicePools before = f.model->selection();
    const std::string file = f.state.stateDir() + "/config.json";
    c.breakIt(file);

    f.model->save();
    EXPECT_EQ(f.saves, 0);
    EXPECT_EQ(f.closes, 0);
    EXPECT_EQ(f.model->saveError(), PoolSettingsModel::saveErrorText);
    EXPECT_EQ(f.model->selection(), before);
    EXPECT_TRUE(f.model->canSave());

    // Unticking the Android device is a real change, which clears the error.
    f.model->setPool(std::nullopt, "Dev_Pixel", DeviceKind::android);
    EXPECT_EQ(f.model->saveError(), std::nullopt);
  }
}

// Before the first load and while its discovery is still queued, save neither calls back nor
// creates config.json.
TEST(PoolSettingsModel, SaveIsRefusedWhileNothingIsLoaded) {
  ModelFixture f;
  f.model->save();
  f.model->reload();
  f.model->save();
  EXPECT_EQ(f.saves, 0);
  EXPECT_FALSE(exists(f.state.stateDir() + "/config.json"));
}

// The first part is compared as raw bytes and ends with the quoted command path under $HOME. The
// rest must follow exactly.
TEST(PoolSettingsModel, ReservationGuideBytes) {
  const std::string expected =
      "\xE3\x81\x93\xE3\x81\xAE Git "
      "\xE4\xBD\x9C\xE6\xA5\xAD\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80\xE3\x81\xA7"
      "Pallimo\xE3\x82\x92\xE4\xBD\xBF\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81"
      "\x84"
      "\xE3\x80\x82\n"
      "\xE4\xBA\x88\xE7\xB4\x84\xE3\x82\xB3\xE3\x83\x9E\xE3\x83\xB3\xE3\x83\x89: "
      "\"$HOME/Library/Application Support/Korvel/device-lease\"\n";
  const std::string &guide = PoolSettingsModel::reservationGuide();
  EXPECT_EQ(guide.substr(0, expected.size()), expected);
  EXPECT_EQ(
      guide.substr(expected.size()),
      "1. 作業に合う種類（ios、duo、ipad、android）で claim-next <種類> "
      "を実行し、返された端末名を使ってください。空きがない場合（終了コード75）は待ってから予約し直してく"
      "ださい。\n"
      "2. 起動する前に check \"<端末名>\" で自分の予約を確認してください。\n"
      "3. 利用が終わり、端末を停止したことを確認してから release \"<端末名>\" で予約を解除してください。");
  // The guide does not end with a newline.
  EXPECT_NE(guide.back(), '\n');
}

// The guide keeps the fixed path even though this fixture's state directory is elsewhere. Each
// copy adds one clipboard entry and sets guideCopied.
TEST(PoolSettingsModel, CopyingTheGuideUsesTheFixedCommandPath) {
  ModelFixture f; // a state directory far from the default one
  EXPECT_FALSE(f.model->guideCopied());
  f.model->copyGuide();
  f.model->copyGuide();
  EXPECT_TRUE(f.model->guideCopied());
  ASSERT_EQ(f.desk.desktop.clipboard.size(), 2u);
  EXPECT_EQ(f.desk.desktop.clipboard[0], PoolSettingsModel::reservationGuide());
  EXPECT_EQ(f.desk.desktop.clipboard[0].find(f.state.stateDir()), std::string::npos);
}

namespace {

struct WindowFixture {
  StateFixture state;
  FakePlatform desk;
  int discoveries = 0;
  // Discovery answers two iOS devices and no Android ones, so the proposal has ios and ipad filled
  // and duo and android empty.
  PoolSettingsWindow window{state.stateDir(), desk.platform, [this](const std::string &) {
                              ++discoveries;
                              return inventoryOf({ios("Dev iPhone 1"), ios("Dev iPad", Pool::ipad)});
                            }};
};

} // namespace

// Showing an open window again brings the same model forward and keeps the callback from the first
// show. After a save has closed it, the next show makes a new model read from disk.
TEST(PoolSettingsWindow, ShownAgainWhileOpenKeepsEditsAndFirstCallback) {
  WindowFixture f;
  EXPECT_EQ(f.window.model(), nullptr);
  int firstSaves = 0, secondSaves = 0;
  f.window.show([&] { ++firstSaves; });
  f.desk.settle();
  PoolSettingsModel *model = f.window.model();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->directory(), f.state.stateDir());
  // Unticking Dev iPad leaves one remembered pool, which must survive the second show.
  model->setPool(std::nullopt, "Dev iPad", DeviceKind::ios);

  f.window.show([&] { ++secondSaves; });
  EXPECT_EQ(f.window.model(), model);
  EXPECT_EQ(f.desk.windows.poolMade, 1);
  EXPECT_EQ(*f.desk.windows.poolShows, 2);
  EXPECT_EQ(f.discoveries, 1) << "brought to the front, not loaded again";
  EXPECT_EQ(model->lastPool().size(), 1u);

  model->save();
  EXPECT_EQ(firstSaves, 1);
  EXPECT_EQ(secondSaves, 0);
  // Dev iPad's untick emptied ipad; duo and android were empty in the proposal.
  EXPECT_EQ(DevicePools::configuration(f.state.stateDir()),
            DevicePools(Names{
                {Pool::ios, {"Dev iPhone 1"}}, {Pool::duo, {}}, {Pool::ipad, {}}, {Pool::android, {}}}));

  // Saved and closed: the next opening reads the configuration afresh.
  f.window.show([] {});
  EXPECT_EQ(f.desk.windows.poolMade, 2);
  PoolSettingsModel *fresh = f.window.model();
  EXPECT_TRUE(fresh->loading());
  f.desk.settle();
  EXPECT_EQ(fresh->selection(), *DevicePools::configuration(f.state.stateDir()));
  // A new model: no remembered pools and no copied guide.
  EXPECT_TRUE(fresh->lastPool().empty());
  EXPECT_FALSE(fresh->guideCopied());
}

// Closing discards the edit and the copied flag; the next show builds a second model from the
// unchanged proposal.
TEST(PoolSettingsWindow, CloseButtonDropsEdits) {
  WindowFixture f;
  f.window.show([] {});
  f.desk.settle();
  f.window.model()->copyGuide();
  f.window.model()->setPool(std::nullopt, "Dev iPhone 1", DeviceKind::ios);
  f.window.model()->close();
  EXPECT_FALSE(exists(f.state.stateDir() + "/config.json")) << "closing saves nothing";

  f.window.show([] {});
  f.desk.settle();
  EXPECT_EQ(f.desk.windows.poolMade, 2);
  EXPECT_EQ(f.window.model()->selection()[Pool::ios], std::vector<std::string>{"Dev iPhone 1"});
  EXPECT_FALSE(f.window.model()->guideCopied());
}

// Run under AddressSanitizer in CI: the replaced window's model is freed
// while its discovery is still queued.
TEST(PoolSettingsWindow, LateDiscoveryOfAReplacedWindowChangesNothing) {
  // The first model is closed while its discovery is still queued, and a second window is shown
  // before that job runs.
  WindowFixture f;
  f.window.show([] {});
  ASSERT_EQ(f.desk.background.pending(), 1u);
  f.window.model()->close();

  f.window.show([] {});
  EXPECT_EQ(f.desk.windows.poolMade, 2);
  PoolSettingsModel *second = f.window.model();
  ASSERT_EQ(f.desk.background.pending(), 2u);

  f.desk.background.runNext(); // the first window's discovery ends late
  f.desk.mainThread.runPending();
  // The first job's result went nowhere: the second model still waits for its own discovery.
  EXPECT_TRUE(second->loading()) << "the old result did not land in the new window";
  EXPECT_EQ(second->inventory(), std::nullopt);

  f.desk.settle();
  EXPECT_FALSE(second->loading());
  // Both queued discoveries ran.
  EXPECT_EQ(f.discoveries, 2);
}

// Whether closed by its button or from the title bar, a window closed before its discovery ends
// keeps the model loading with no inventory.
TEST(PoolSettingsWindow, DiscoveryEndingAfterCloseLeavesTheClosedStateAlone) {
  struct Case {
    const char *label;
    std::function<void(WindowFixture &)> closeIt;
  };
  const Case cases[] = {
      {"closed by its button", [](WindowFixture &f) { f.window.model()->close(); }},
      // What the desktop calls when the user closes the window itself.
      {"closed from the title bar", [](WindowFixture &f) { f.desk.windows.poolClosed(); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    WindowFixture f;
    f.window.show([] {});
    PoolSettingsModel *model = f.window.model();
    c.closeIt(f);
    f.desk.settle();
    EXPECT_EQ(f.discoveries, 1);
    // The finished discovery did not reach the closed model.
    EXPECT_TRUE(model->loading());
    EXPECT_EQ(model->inventory(), std::nullopt);
  }
}

// The menu item shows one window object, and a save while the menu is open holds back the menu
// rebuild until the menu closes while queueing a refresh at once.
TEST(PoolSettingsWindow, MenuItemOpensItAndASaveRebuildsTheMenuThenRefreshes) {
  StateFixture state;
  FakePlatform desk;
  app::DeviceServices services;
  services.snapshot = [](const std::optional<LeaseStore> &, const SharedLeaseStore &) { return Snapshot{}; };
  services.inspectWorktree = [](const std::string &) { return std::optional<WorktreeDetails>(); };
  services.measureDisk = [](const std::vector<MeasurementTarget> &) { return DiskSizes{}; };
  app::MenuController controller(desk.platform, services);
  controller.rebuildMenu();

  auto item = std::find_if(controller.menu()->items.begin(), controller.menu()->items.end(),
                           [](const app::MenuItem &i) { return i.title == "共用端末を選ぶ…"; });
  ASSERT_NE(item, controller.menu()->items.end());
  auto open = item->handler;
  // Running the handler twice shows the same window twice.
  open();
  open();
  EXPECT_EQ(desk.windows.poolMade, 1) << "one window object, shown again";
  EXPECT_EQ(*desk.windows.poolShows, 2);
  ASSERT_NE(desk.windows.poolModel, nullptr);
  // The window's model uses the state fixture's directory.
  EXPECT_EQ(desk.windows.poolModel->directory(), state.stateDir());

  // Finish the discovery, then save with the menu open: the rebuild waits
  // for the menu to close, the refresh starts at once.
  desk.settle();
  // menuSets counts menus placed on the status item; the rebuild shows up as one more.
  const int menusBefore = desk.statusItem.menuSets;
  controller.menuWillOpen();
  desk.windows.poolModel->save();
  // The save wrote a configuration that DevicePools can read back.
  EXPECT_TRUE(DevicePools::configuration(state.stateDir()).has_value());
  EXPECT_EQ(desk.statusItem.menuSets, menusBefore);
  EXPECT_EQ(desk.background.pending(), 1u) << "a refresh";
  controller.menuDidClose();
  EXPECT_EQ(desk.statusItem.menuSets, menusBefore + 1);
}
