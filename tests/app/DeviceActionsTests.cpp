// The device actions against real lease stores in a private state directory,
// with boot and stop recorded instead of run: what is asked, what runs, what
// the alert says, what lease is left and whether the menu refreshes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/MenuController.hpp"
#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::app;
using namespace korvel::test;

namespace {

// The menu actions the table drives; choose() maps each onto its MenuController call, and stop and
// stopAndRelease share one.
enum class Action { boot, stop, stopAndRelease, release, strays };

// Stands in for the device tools. Snapshot, boot and stop only record that they were asked, under
// the mutex because the controller's work may call them off the test thread. Boot and stop fail
// for any name in failing.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> boots, stops;
  std::set<std::string> failing; // device names whose tool fails
  int snapshots = 0;

  DeviceServices services() {
    DeviceServices s;
    // Counts rebuilds of the menu's data; the tests read snapshots > 0 as whether the action
    // refreshed the menu.
    s.snapshot = [this](const std::optional<LeaseStore> &, const SharedLeaseStore &) {
      std::lock_guard lock(mutex);
      ++snapshots;
      return Snapshot();
    };
    // Inert answers for services these tests do not check.
    s.inspectWorktree = [](const std::string &) { return std::optional<WorktreeDetails>(); };
    s.measureDisk = [](const std::vector<MeasurementTarget> &) { return DiskSizes(); };
    s.boot = [this](DeviceKind, const std::string &name, const std::optional<std::string> &) {
      std::lock_guard lock(mutex);
      boots.push_back(name);
      // The name is recorded before the result is chosen, so a failing run still counts as a tool
      // run.
      return !failing.count(name);
    };
    s.stop = [this](DeviceKind, const std::string &name, const std::optional<std::string> &,
                    const std::optional<AndroidEndpoint> &) {
      std::lock_guard lock(mutex);
      stops.push_back(name);
      return !failing.count(name);
    };
    return s;
  }
};

// Where a device's lease is kept: the system's own store, or a numbered slot
// of the sibling project's store.
enum class Store { shared, slot };

// A private state directory with two agents' worktree folders, and the
// sibling project's store configured only when the bench is for its slots.
struct Bench {
  // Declared first because the initialisers below read it: members are initialised in declaration
  // order, so moving it down would let ombraEnv read an uninitialised value.
  Store where;
  StateFixture state;
  std::string a = state.root() + "/repo/.claude/worktrees/a";
  std::string b = state.root() + "/repo/.claude/worktrees/b";
  std::string ombraDir = state.root() + "/ombra";
  // Given the sibling directory only for a slot bench; a shared bench passes an empty value.
  ScopedEnv ombraEnv{"OMBRA_GIT_COMMON_DIR", where == Store::slot ? ombraDir : std::string()};
  FakePlatform desktop;
  Recorder tools;
  // Declared after desktop and tools because it is built from their platform and services.
  MenuController controller{desktop.platform, tools.services()};
  SharedLeaseStore store{state.stateDir()};
  LeaseStore slots{ombraDir};

  // Creates both worktree folders, so the paths a and b exist when they are used as owners.
  explicit Bench(Store kept = Store::shared) : where(kept) {
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
  }
  void lease(const std::string &name, const std::string &owner) {
    // Writes the lease straight into the shared store, bypassing the controller, so the store can
    // differ from what the menu showed.
    store.claim(SharedLeaseStore::key(DeviceKind::ios, name), owner, false, 1.7e9);
  }
  // The owner recorded for name under its iOS key in the shared store, or nullopt when there is no
  // such key.
  std::optional<std::string> leaseOf(const std::string &name) {
    auto all = store.all();
    auto found = all.find(SharedLeaseStore::key(DeviceKind::ios, name));
    return found == all.end() ? std::nullopt : std::optional(found->second.owner);
  }

  // The one device of the table, in the bench's store.
  static constexpr int slotNumber = 2;
  // One device name per store: a slot bench uses slot number 2 of the sibling store, and a shared
  // bench uses a device of the shared store.
  std::string name() const { return where == Store::slot ? "Ombra UI 2" : "Dev iPhone 1"; }
  std::string leaseFile() const {
    return where == Store::slot ? slots.leaseFolder(korvel::Platform::ios) + "/owners.json"
                                : store.leasesFile();
  }
  // For a shared bench this is a normal claim. For a slot bench it writes the sibling store's
  // owners file by hand, creating its folder first, with a single entry from slot 2 to owner.
  void leaseDevice(const std::string &owner) {
    if (where == Store::shared)
      return lease(name(), owner);
    std::filesystem::create_directories(slots.leaseFolder(korvel::Platform::ios));
    writeFile(leaseFile(), nlohmann::json{{std::to_string(slotNumber), owner}}.dump());
  }
  // A lease file cut off while being written: the store cannot read it.
  void tearLeaseFile() {
    if (where == Store::shared)
      store.prepareDirectory();
    else
      std::filesystem::create_directories(slots.leaseFolder(korvel::Platform::ios));
    writeFile(leaseFile(), tornLeaseFile, 0600);
  }
  // Reads back whichever store the bench uses, so the table compares either store with
  // path(c.after) the same way.
  std::optional<std::string> deviceLease() {
    if (where == Store::shared)
      return leaseOf(name());
    auto all = slots.leases(korvel::Platform::ios);
    auto found = all.find(slotNumber);
    return found == all.end() ? std::nullopt : std::optional(found->second);
  }

  // Not valid JSON. Table expects this exact text to remain whenever a row ends as unreadable.
  static constexpr const char *tornLeaseFile = "{\"2\":\"/Users/dev/repo/.cla";
};

// An iOS target with a fixed UDID. shownOwner is the owner the menu displayed, which the table
// sets apart from what the store holds when the work runs.
Target device(const std::string &name, std::optional<std::string> shownOwner) {
  Target target;
  target.kind = DeviceKind::ios;
  target.name = name;
  target.udid = "00000000-0000-4000-8000-000000000001";
  target.shownOwner = std::move(shownOwner);
  return target;
}

// The user chooses the action's menu item for the device (the stray item
// with just this device).
void choose(MenuController &controller, Action action, const Target &target,
            const std::optional<Owner> &owner, bool booted) {
  // Only release uses booted, since its confirmation detail differs for a booted device; the other
  // actions ignore it.
  switch (action) {
  case Action::boot:
    controller.bootFromMenu(target, owner, false);
    break;
  case Action::stop:
  case Action::stopAndRelease:
    controller.stop(target, action == Action::stopAndRelease, owner);
    break;
  case Action::release:
    controller.free(target, owner, booted);
    break;
  // A list of just this target, so stray rows use the table's single device.
  case Action::strays:
    controller.stopStrays({target});
    break;
  }
}

// Every "<name>" and "<file>" in text replaced.
std::string expand(std::string text, const std::string &name, const std::string &file) {
  for (const auto &[token, value] : {std::pair<std::string, std::string>{"<name>", name}, {"<file>", file}})
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
      text.replace(at, token.size(), value);
  return text;
}

// Each case runs once on a device of the system's own store and once on a
// slot of the sibling project's store, so both stores' re-checks, changes
// and texts are held to the same rows.
TEST(DeviceActions, Table) {
  // unreadable stands for a torn lease file rather than an owner; path() maps it, like nobody, to
  // no owner.
  enum Who { nobody, agentA, agentB, unreadable };
  struct Case {
    const char *what;
    Action action;
    Who shown;    // the owner the menu showed
    Who now;      // the lease when the work runs
    bool booted;  // for release
    bool confirm; // the user's answer
    bool toolFails;
    // expected
    bool asked;
    // Boot rows count runs in boots and every other action counts them in stops; the other list
    // must stay empty.
    int toolRuns;
    std::string alert; // "<name>": the device's name, "<file>": its lease file
    Who after;
    // Whether any snapshot was taken after the action.
    bool refreshed;
  };
  // The alert for a stop whose tool failed or whose lease changed after the confirmation, in stop,
  // stopAndRelease and strays rows alike.
  const std::string notStopped = "「<name>」を停止できませんでした。予約や端末の状態を確認してください。";
  const std::string stopError =
      "「<name>」の停止処理でエラーが発生しました（予約のファイルを読めません: <file>）";
  // Boots of a device shown without an owner, and a release with no shown owner, are never asked
  // about. Cancelled rows run no tool and refresh nothing. A row whose lease changed between menu
  // and work runs no tool and reports the change.
  const std::vector<Case> cases = {
      {"boot a free device", Action::boot, nobody, nobody, false, true, false, false, 1, "", nobody, true},
      {"boot a device claimed meanwhile", Action::boot, nobody, agentA, false, true, false, false, 0,
       "確認のあとで「<name>」の予約が変わったので（今はClaude「a」）、何もしませんでした。", agentA, true},
      {"boot a leased device", Action::boot, agentA, agentA, false, true, false, true, 1, "", agentA, true},
      {"boot a lease released meanwhile", Action::boot, agentA, nobody, false, true, false, true, 0,
       "確認のあとで「<name>」の予約が変わったので（今は予約なし）、何もしませんでした。", nobody, true},
      {"boot whose lease cannot be read now", Action::boot, nobody, unreadable, false, true, false, false, 0,
       "予約を読めなかったので、何もしませんでした（予約のファイルを読めません: <file>）", unreadable, true},
      {"boot of a leased device whose lease cannot be read now", Action::boot, agentA, unreadable, false,
       true, false, true, 0,
       "予約を読めなかったので、何もしませんでした（予約のファイルを読めません: <file>）", unreadable, true},
      {"boot cancelled", Action::boot, agentA, agentA, false, false, false, true, 0, "", agentA, false},
      {"boot that fails", Action::boot, nobody, nobody, false, true, true, false, 1,
       "「<name>」を起動できませんでした。", nobody, true},
      {"stop a leased device", Action::stop, agentA, agentA, false, true, false, true, 1, "", agentA, true},
      {"stop a stray", Action::stop, nobody, nobody, false, true, false, true, 1, "", nobody, true},
      {"stop that fails", Action::stop, agentA, agentA, false, true, true, true, 1, notStopped, agentA, true},
      {"stop a device claimed meanwhile", Action::stop, nobody, agentB, false, true, false, true, 0,
       notStopped, agentB, true},
      {"stop a device taken over meanwhile", Action::stop, agentA, agentB, false, true, false, true, 0,
       notStopped, agentB, true},
      {"stop whose lease cannot be read now", Action::stop, agentA, unreadable, false, true, false, true, 0,
       stopError, unreadable, true},
      {"stop cancelled", Action::stop, agentA, agentA, false, false, false, true, 0, "", agentA, false},
      {"stop and release", Action::stopAndRelease, agentA, agentA, false, true, false, true, 1, "", nobody,
       true},
      {"stop and release that fails keeps the lease", Action::stopAndRelease, agentA, agentA, false, true,
       true, true, 1, notStopped, agentA, true},
      {"stop and release taken over meanwhile", Action::stopAndRelease, agentA, agentB, false, true, false,
       true, 0, notStopped, agentB, true},
      {"stop and release already released", Action::stopAndRelease, agentA, nobody, false, true, false, true,
       0, notStopped, nobody, true},
      {"stop and release whose lease cannot be read now", Action::stopAndRelease, agentA, unreadable, false,
       true, false, true, 0, stopError, unreadable, true},
      {"stop and release cancelled", Action::stopAndRelease, agentA, agentA, false, false, false, true, 0, "",
       agentA, false},
      {"release", Action::release, agentA, agentA, true, true, false, true, 0, "", nobody, true},
      {"release taken over meanwhile", Action::release, agentA, agentB, false, true, false, true, 0,
       "確認のあとで「<name>」の予約が変わったので（今はClaude「b」）、外しませんでした。", agentB, true},
      {"release already gone", Action::release, agentA, nobody, false, true, false, true, 0,
       "確認のあとで「<name>」の予約が変わったので（今は予約なし）、外しませんでした。", nobody, true},
      {"release whose lease cannot be read now", Action::release, agentA, unreadable, false, true, false,
       true, 0, "予約を外せませんでした（予約のファイルを読めません: <file>）", unreadable, true},
      {"release cancelled", Action::release, agentA, agentA, false, false, false, true, 0, "", agentA, false},
      {"release without a shown owner", Action::release, nobody, nobody, false, true, false, false, 0, "",
       nobody, false},
      {"strays", Action::strays, nobody, nobody, false, true, false, true, 1, "", nobody, true},
      {"stray that fails", Action::strays, nobody, nobody, false, true, true, true, 1, notStopped, nobody,
       true},
      {"stray claimed meanwhile", Action::strays, nobody, agentB, false, true, false, true, 0, notStopped,
       agentB, true},
      {"stray whose lease cannot be read now", Action::strays, nobody, unreadable, false, true, false, true,
       0, stopError, unreadable, true},
      {"strays cancelled", Action::strays, nobody, nobody, false, false, false, true, 0, "", nobody, false},
  };
  // Each row gets a fresh Bench, so no lease, recording or dialog carries over between rows or
  // between the two stores.
  for (Store where : {Store::shared, Store::slot}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (where == Store::slot ? " (sibling slot)" : " (shared device)"));
      Bench bench(where);
      const std::string X = bench.name();
      auto path = [&](Who who) -> std::optional<std::string> {
        return who == agentA ? std::optional(bench.a) : who == agentB ? std::optional(bench.b) : std::nullopt;
      };
      // Puts the store in the state it has when the work runs, apart from the owner the target
      // carries from the menu.
      if (c.now == unreadable)
        bench.tearLeaseFile();
      else if (auto now = path(c.now))
        bench.leaseDevice(*now);
      // The failing set is keyed by name, so only this device's tool fails.
      if (c.toolFails)
        bench.tools.failing.insert(X);
      // The answer the fake dialogs give to the controller's confirmation.
      bench.desktop.dialogs.answer = c.confirm;
      Target target = device(X, path(c.shown));
      // Slot targets carry the sibling slot, so the controller checks that store instead of the
      // shared one.
      if (where == Store::slot)
        target.slot = Target::Slot{korvel::Platform::ios, Bench::slotNumber};
      const std::optional<Owner> owner =
          c.shown == nobody ? std::nullopt : std::optional(Owner(*path(c.shown)));
      choose(bench.controller, c.action, target, owner, c.booted);
      // Lets the fake platform finish the work the action queued before anything is checked.
      bench.desktop.settle();
      EXPECT_EQ(bench.desktop.dialogs.confirmations.size(), c.asked ? 1u : 0u);
      // Boots and stops are checked separately, so a boot row that stops, or a stop row that
      // boots, fails.
      EXPECT_EQ(int(bench.tools.boots.size()), c.action == Action::boot ? c.toolRuns : 0);
      EXPECT_EQ(int(bench.tools.stops.size()), c.action == Action::boot ? 0 : c.toolRuns);
      // At most one alert per row; an empty expected text means no alert at all.
      EXPECT_EQ(bench.desktop.dialogs.alerts,
                c.alert.empty() ? std::vector<std::string>{}
                                : std::vector<std::string>{expand(c.alert, X, bench.leaseFile())});
      // A torn file must be left byte for byte: the action may not rewrite what it could not read.
      if (c.after == unreadable)
        EXPECT_EQ(readFile(bench.leaseFile()), Bench::tornLeaseFile);
      else
        EXPECT_EQ(bench.deviceLease(), path(c.after));
      EXPECT_EQ(bench.tools.snapshots > 0, c.refreshed);
    }
  }
}

// Answers no to every confirmation, so each call only records its message, detail and button and
// runs nothing.
TEST(DeviceActions, ConfirmationTexts) {
  Bench bench;
  bench.desktop.dialogs.answer = false;
  const Owner a(bench.a);
  Target slot = device("Ombra UI 2", bench.a);
  slot.slot = Target::Slot{korvel::Platform::ios, 2};
  const std::string stopDetail =
      "その作業がもう動いていないときだけにしてください。画面を確認している途中なら中断さ"
      "れます。端末と保存データは消えません。";
  const std::string freeStopped =
      "その作業がもう動いていないときだけ外してください。端末は止まったままで、保存デー"
      "タも消えません。";

  // The third argument true marks the lease as unknown, which has its own detail text.
  bench.controller.bootFromMenu(device("D", std::nullopt), std::nullopt, true);
  bench.controller.bootFromMenu(device("D", bench.a), a, false);
  bench.controller.stop(device("D", bench.a), true, a);
  bench.controller.stop(device("D", bench.a), false, a);
  bench.controller.stop(device("D", std::nullopt), false, std::nullopt);
  bench.controller.free(device("D", bench.a), a, false);
  // Slot releases with booted false and then true: the booted one adds a sibling-store line that
  // the shared device's booted release below lacks.
  bench.controller.free(slot, a, false);
  bench.controller.free(slot, a, true);
  bench.controller.free(device("D", bench.a), a, true);

  using C = FakeDialogs::Confirmation;
  // One entry per call above, in the same order.
  const std::vector<C> expected = {
      {"「D」を起動しますか？", "予約状況を確認できません。", "起動する"},
      {"「D」を起動しますか？", "Claude「a」が予約中です。", "起動する"},
      {"Claude「a」の「D」を止めて、予約を外しますか？", stopDetail, "止めて外す"},
      {"Claude「a」が予約している「D」を止めますか？", stopDetail, "止める"},
      {"「D」を止めますか？",
       "予約はありませんが、予約せずに使っている作業や、見せたままのプレビューかもしれません。端末と保存デー"
       "タは消えま"
       "せん。",
       "止める"},
      {"Claude「a」の予約を外しますか？", freeStopped, "外す"},
      {"Claude「a」の予約を外しますか？", freeStopped, "外す"},
      {"Claude「a」の予約を外しますか？",
       "その作業がもう動いていないときだけ外してください。端末は起動したままで、保存データも消えません。\nOmb"
       "ra "
       "の番号は、端末が起動したままだと次の作業が予約できません。止めてよければ「停止して予約を外す」を使っ"
       "てくださ"
       "い。",
       "外す"},
      {"Claude「a」の予約を外しますか？",
       "その作業がもう動いていないときだけ外してください。端末は起動したままで、保存データも消えません。",
       "外す"},
  };
  // Checked before indexing, so a missing confirmation fails here rather than reading past the
  // end.
  ASSERT_EQ(bench.desktop.dialogs.confirmations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bench.desktop.dialogs.confirmations[i].message, expected[i].message);
    EXPECT_EQ(bench.desktop.dialogs.confirmations[i].detail, expected[i].detail);
    EXPECT_EQ(bench.desktop.dialogs.confirmations[i].button, expected[i].button);
  }
  // One desktop activation per confirmation asked.
  EXPECT_EQ(bench.desktop.desktop.activations, int(expected.size()));
  // With every answer no, no background work is left pending.
  EXPECT_EQ(bench.desktop.background.pending(), 0u);
}

// A lease taken under another Unicode spelling of the device's name (here
// decomposed, while the tool lists it composed) is that device's lease for
// the re-check just as for the store's own stop and release: the menu shows
// it as the device's owner.
TEST(DeviceActions, LeaseUnderAnotherSpellingOfTheName) {
  const std::string listed = "Caf\u00e9 iPhone";  // "é" as one code point
  const std::string leased = "Cafe\u0301 iPhone"; // "e" and a combining accent
  struct Case {
    const char *what;
    Action action;
    bool shownLeased; // whether the menu showed the lease
    int toolRuns;
    std::string alert;
    bool leaseLeft;
  };
  // Unlike in Table, the lease does not change after the menu is built; only shownLeased varies,
  // and the claimed-meanwhile alert names the listed spelling.
  const std::vector<Case> cases = {
      {"boot of the device as shown", Action::boot, true, 1, "", true},
      {"boot after it was claimed meanwhile", Action::boot, false, 0,
       "確認のあとで「" + listed + "」の予約が変わったので（今はClaude「a」）、何もしませんでした。", true},
      {"stop of the device as shown", Action::stop, true, 1, "", true},
      {"stop and release of the device as shown", Action::stopAndRelease, true, 1, "", false},
      {"release of the device as shown", Action::release, true, 0, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bench bench;
    // The lease is stored under the decomposed spelling, while every target below uses the
    // composed one.
    bench.lease(leased, bench.a);
    const Target target = device(listed, c.shownLeased ? std::optional(bench.a) : std::nullopt);
    const std::optional<Owner> owner = c.shownLeased ? std::optional(Owner(bench.a)) : std::nullopt;
    choose(bench.controller, c.action, target, owner, false);
    bench.desktop.settle();
    EXPECT_EQ(int((c.action == Action::boot ? bench.tools.boots : bench.tools.stops).size()), c.toolRuns);
    EXPECT_EQ(bench.desktop.dialogs.alerts,
              c.alert.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
    // Read under the leased spelling, to show that a release removed that very entry and the other
    // actions kept it.
    EXPECT_EQ(bench.leaseOf(leased), c.leaseLeft ? std::optional(bench.a) : std::nullopt);
  }
}

// Booting a device whose lease could not be read skips the lease check.
TEST(DeviceActions, BootWithUnknownLeaseSkipsTheCheck) {
  Bench bench;
  // Leased to b, yet the boot below passes no shown owner and marks the lease unknown: a re-check
  // would refuse and alert, so neither must happen.
  bench.lease("D", bench.b);
  bench.controller.bootFromMenu(device("D", std::nullopt), std::nullopt, true);
  bench.desktop.settle();
  EXPECT_EQ(bench.tools.boots, std::vector<std::string>{"D"});
  EXPECT_TRUE(bench.desktop.dialogs.alerts.empty());
}

TEST(DeviceActions, StraysAreStoppedOneAfterAnotherDespiteAFailure) {
  Bench bench;
  Snapshot snapshot;
  // Every row shares one UDID; the rows differ only in name, booted, owner and leaseUnknown.
  auto row = [](std::string name, bool booted, std::optional<Owner> owner, bool unknown) {
    DeviceRow r;
    r.name = std::move(name);
    r.udid = "00000000-0000-4000-8000-000000000009";
    r.exists = true;
    r.booted = booted;
    r.owner = std::move(owner);
    r.leaseUnknown = unknown;
    return r;
  };
  // Only S1, S2 and S3 are booted, unowned and with a known lease; Leased, Unknown and Stopped
  // must not be picked.
  snapshot.others = {row("S1", true, std::nullopt, false),     row("Leased", true, Owner(bench.a), false),
                     row("Unknown", true, std::nullopt, true), row("Stopped", false, std::nullopt, false),
                     row("S2", true, std::nullopt, false),     row("S3", true, std::nullopt, false)};
  SlotRow slot;
  slot.platform = korvel::Platform::android;
  slot.slot = 2;
  slot.deviceName = "Pixel_9_2";
  slot.exists = true;
  slot.booted = true;
  slot.androidEndpoint = AndroidEndpoint{"emulator-5556", 3};
  snapshot.rows = {slot};

  // The expected order puts the booted slot row first, then the stray devices in their snapshot
  // order.
  auto strays = MenuController::strayTargets(snapshot);
  std::vector<std::string> names;
  for (const auto &t : strays)
    names.push_back(t.name);
  ASSERT_EQ(names, (std::vector<std::string>{"Pixel_9_2", "S1", "S2", "S3"}));
  EXPECT_EQ(strays[0].kind, DeviceKind::android);
  EXPECT_EQ(strays[0].slot, (Target::Slot{korvel::Platform::android, 2}));
  EXPECT_EQ(strays[0].androidEndpoint, slot.androidEndpoint);

  // No sibling store here: its slot is reported, the rest still run.
  bench.lease("S3", bench.b); // claimed since the menu was built
  // S1 fails, yet S2 must still be stopped after it.
  bench.tools.failing.insert("S1");
  bench.controller.stopStrays(strays);
  // A single confirmation lists every stray by name.
  ASSERT_EQ(bench.desktop.dialogs.confirmations.size(), 1u);
  EXPECT_EQ(bench.desktop.dialogs.confirmations[0].message, "予約のない起動中の端末を止めますか？");
  EXPECT_EQ(
      bench.desktop.dialogs.confirmations[0].detail,
      "Pixel_9_2、S1、S2、S3\n予約せずに使っている作業や、見せたままのプレビューかもしれません。端末と保存"
      "データは消えません。");
  EXPECT_EQ(bench.desktop.dialogs.confirmations[0].button, "止める");
  bench.desktop.settle();
  // Pixel_9_2 is missing because no sibling store is configured, and S3 because it was claimed
  // after the list was made.
  EXPECT_EQ(bench.tools.stops, (std::vector<std::string>{"S1", "S2"}));
  // One alert joins its lines with newlines: the unchecked slot first, then each device that was
  // not stopped, in list order.
  EXPECT_EQ(bench.desktop.dialogs.alerts,
            std::vector<std::string>{
                "予約先を確認できませんでした。\n「S1」を停止できませんでした。予約や端末の状態を確"
                "認してください。\n「S3」を停止できませんでした。予約や端末の状態を確認してくださ"
                "い。"});
  // The claim made after the list was built is left in place.
  EXPECT_EQ(bench.leaseOf("S3"), bench.b);
  EXPECT_GT(bench.tools.snapshots, 0);

  // Nothing to stop: nothing asked, nothing refreshed.
  bench.controller.stopStrays({});
  EXPECT_EQ(bench.desktop.dialogs.confirmations.size(), 1u);
}

// A lock held by another process surfaces as the lock's own text.
TEST(DeviceActions, LockHeldElsewhereIsReported) {
  Bench bench;
  bench.lease("D", bench.a);
  // The state directory must exist before open() with O_CREAT can make the lock file inside it.
  PrivateState::prepareDirectory(bench.state.stateDir());
  int fd = ::open(bench.store.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Held through settle(), so the store cannot take the lock while the action runs; it is released
  // only afterwards.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  bench.controller.stop(device("D", bench.a), true, Owner(bench.a));
  bench.desktop.settle();
  ::close(fd);
  EXPECT_TRUE(bench.tools.stops.empty());
  // The alert embeds LeaseError::lockTimeout()'s own text, so this test does not depend on its
  // wording.
  EXPECT_EQ(bench.desktop.dialogs.alerts,
            std::vector<std::string>{std::string("「D」の停止処理でエラーが発生しました（") +
                                     LeaseError::lockTimeout().what() + "）"});
  // Neither stopped nor released: the lease is still a's.
  EXPECT_EQ(bench.leaseOf("D"), bench.a);
}

} // namespace
