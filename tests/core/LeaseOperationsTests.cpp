/*
 * Exercises SharedLeaseStore, which keeps device leases keyed as "kind:name", each holding an
 * owner worktree path and a start time, through table-driven cases. Each case seeds the leases
 * file directly, runs one operation, and compares the thrown refusal, the return value, the
 * decoded file and the logged events with what the table expects. Because seed deletes the history
 * file, a missing history file afterwards shows nothing was logged. An unchanged inode shows the
 * leases file was not rewritten. Owner paths are real directories because, as the vanished-owner
 * test shows, a lease whose owner directory is gone gets dropped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using LeaseMap = SharedLeaseStore::LeaseMap;
using Failure = SharedLeaseStore::Failure;
using Candidate = SharedLeaseStore::Candidate;
using Action = LeaseEvent::Action;

namespace {

// Each test gets a fresh state directory, a store rooted in it, and two existing worktree
// directories, me and other, to act as lease owners.
class LeaseOperations : public ::testing::Test {
protected:
  StateFixture state;
  // Declared after state because members initialize in declaration order and this initializer
  // reads state.stateDir().
  SharedLeaseStore store{state.stateDir()};
  // worktree creates the directory on disk, so the owner counts as present; it relies on state
  // being initialized already.
  std::string me = worktree("me");
  std::string other = worktree("other");

  std::string worktree(const std::string &name) {
    std::string path = state.root() + "/wt/" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  // Encodes with the store's own encoder so the seed is in the format the store reads, and removes
  // history so every case starts with no events.
  void seed(const LeaseMap &leases) {
    store.prepareDirectory();
    PrivateState::write(SharedLeaseStore::encodeLeases(leases), store.leasesFile());
    std::filesystem::remove(store.historyFile());
  }

  LeaseMap onDisk() {
    // A file that fails to decode fails the test here and yields an empty map, so it cannot pass
    // silently.
    auto leases = SharedLeaseStore::decodeLeases(readFile(store.leasesFile()), 0);
    EXPECT_TRUE(leases);
    return leases.value_or(LeaseMap{});
  }

  // lstat reports on the path itself rather than on any link target; an equal inode before and
  // after means the file was left in place rather than replaced by a new write.
  ino_t inode() {
    struct stat st {};
    EXPECT_EQ(::lstat(store.leasesFile().c_str(), &st), 0);
    return st.st_ino;
  }

  // Keeps only the action and the device of each event, so cases can compare event sequences
  // without times or owners.
  std::vector<std::pair<Action, std::string>> actions() {
    std::vector<std::pair<Action, std::string>> out;
    for (const auto &e : store.recentEvents())
      out.emplace_back(e.action, e.device);
    return out;
  }

  // Runs op and returns the refusal it threw, or absent.
  template <typename Op> std::optional<Failure> refusal(Op &&op) {
    try {
      op();
    } catch (const Failure &failure) {
      // Only Failure is caught; any other exception escapes and fails the test.
      return failure;
    }
    return std::nullopt;
  }
};

} // namespace

TEST_F(LeaseOperations, Claim) {
  struct Case {
    const char *what;
    LeaseMap seeded;
    bool refuseIfFree;
    std::optional<Failure> refused;
    LeaseMap expected;
  };
  // A lease already held by me keeps its start 7 rather than being reset to 50; refuseIfFree turns
  // a free device into a bootedWithoutLease refusal instead of a new lease; another's lease is
  // refused with takenBy and left as it was.
  const Case cases[] = {
      {"free device", {}, false, std::nullopt, {{"ios:A", {me, 50}}}},
      {"free but running", {}, true, Failure::bootedWithoutLease(), {}},
      {"held by me keeps its start", {{"ios:A", {me, 7}}}, true, std::nullopt, {{"ios:A", {me, 7}}}},
      {"held by another", {{"ios:A", {other, 7}}}, false, Failure::takenBy(other), {{"ios:A", {other, 7}}}},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    const auto before = inode();
    EXPECT_EQ(refusal([&] { store.claim("ios:A", me, c.refuseIfFree, 50); }), c.refused) << c.what;
    EXPECT_EQ(onDisk(), c.expected) << c.what;
    // Where the expected map equals the seed, the operation must not touch disk at all: same inode
    // and still no history file.
    if (c.expected == c.seeded) {
      EXPECT_EQ(inode(), before) << c.what << ": nothing changed, nothing written";
      EXPECT_FALSE(exists(store.historyFile())) << c.what;
    }
  }
}

TEST_F(LeaseOperations, ClaimTakesOverFromAVanishedOwnerInOnePass) {
  const std::string gone = worktree("gone");
  seed({{"ios:A", {gone, 7}}});
  // Removing the owner's directory after seeding makes the lease from time 7 belong to a worktree
  // that no longer exists.
  std::filesystem::remove(gone);
  store.claim("ios:A", me, false, 60);
  EXPECT_EQ(onDisk(), (LeaseMap{{"ios:A", {me, 60}}}));
  auto events = store.recentEvents();
  // One claim records two events: the claim by me at 60 is listed first, and the ownerRemoved for
  // the gone path second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, Action::claim);
  EXPECT_EQ(events[0].ownerPath, me);
  EXPECT_EQ(events[0].at, 60);
  EXPECT_EQ(events[1].action, Action::ownerRemoved);
  EXPECT_EQ(events[1].ownerPath, gone);
}

TEST_F(LeaseOperations, ClaimNext) {
  // The flag is false for A and true for B and C; the cases treat A as the running device and B
  // and C as shut down.
  const std::vector<Candidate> abc = {{"A", false}, {"B", true}, {"C", true}};
  struct Case {
    const char *what;
    std::vector<Candidate> candidates;
    LeaseMap seeded;
    std::optional<std::string> chosen; // absent: noAvailableDevice
    bool leasesNew;
  };
  const Case cases[] = {
      {"my running device again", abc, {{"ios:A", {me, 1}}}, "A", false},
      {"my later device before a free earlier one", abc, {{"ios:C", {me, 1}}}, "C", false},
      {"first shut-down free device", abc, {{"ios:A", {other, 1}}}, "B", true},
      {"running free device is never taken",
       abc,
       {{"ios:B", {other, 1}}, {"ios:C", {other, 2}}},
       std::nullopt,
       false},
      {"other kind's lease does not count", abc, {{"android:B", {other, 1}}}, "B", true},
      {"empty list", {}, {}, std::nullopt, false},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    // The new lease's start comes from the clock inside claimNext, so it is bracketed by readings
    // taken before and after the call rather than compared exactly.
    const double before = unixNow();
    std::optional<std::string> chosen;
    auto refused = refusal([&] { chosen = store.claimNext(c.candidates, DeviceKind::ios, me); });
    EXPECT_EQ(chosen, c.chosen) << c.what;
    if (!c.chosen) {
      EXPECT_EQ(refused, Failure::noAvailableDevice()) << c.what;
    }
    LeaseMap expected = c.seeded;
    if (c.leasesNew) {
      auto lease = onDisk().at("ios:" + *c.chosen);
      EXPECT_EQ(lease.owner, me);
      EXPECT_GE(lease.since, before);
      EXPECT_LE(lease.since, unixNow());
      // Copying the new lease into expected makes the final comparison check the whole file,
      // including that no other entry changed.
      expected["ios:" + *c.chosen] = lease;
      // Exactly one claim event, naming the device without its kind prefix, for example "B" rather
      // than "ios:B".
      EXPECT_EQ(actions(), (std::vector<std::pair<Action, std::string>>{{Action::claim, *c.chosen}}))
          << c.what;
    } else {
      // Choosing my own existing lease again writes no history.
      EXPECT_FALSE(exists(store.historyFile())) << c.what;
    }
    EXPECT_EQ(onDisk(), expected) << c.what;
  }
}

TEST_F(LeaseOperations, CheckAndRelease) {
  struct Case {
    LeaseMap seeded;
    std::optional<Failure> checkRefused, releaseRefused;
    LeaseMap afterRelease;
  };
  // check never changes the file. Releasing an unleased device succeeds quietly, while check
  // refuses it as unreserved. Another's lease is refused with notOwner by both operations and
  // stays in place.
  const Case cases[] = {
      {{{"ios:A", {me, 1}}}, std::nullopt, std::nullopt, {}},
      {{{"ios:A", {other, 1}}}, Failure::notOwner(other), Failure::notOwner(other), {{"ios:A", {other, 1}}}},
      {{}, Failure::unreserved(), std::nullopt, {}},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    EXPECT_EQ(refusal([&] { store.check("ios:A", me); }), c.checkRefused);
    EXPECT_EQ(onDisk(), c.seeded);
    EXPECT_EQ(refusal([&] { store.release("ios:A", me); }), c.releaseRefused);
    EXPECT_EQ(onDisk(), c.afterRelease);
  }
  // The table does not look at history, so this run confirms that a release logs one release event
  // naming "A".
  seed({{"ios:A", {me, 1}}});
  store.release("ios:A", me);
  EXPECT_EQ(actions(), (std::vector<std::pair<Action, std::string>>{{Action::release, "A"}}));
}

TEST_F(LeaseOperations, ChangeNamedLease) {
  struct Case {
    const char *what;
    std::string name;
    LeaseMap seeded;
    bool release;
    std::optional<bool> result; // absent: refused
    std::optional<Failure> refused;
    LeaseMap expected;
  };
  // The name has no kind prefix, so it can match either kind. Two matching leases are refused as
  // ambiguous even when both are mine. Releasing nothing returns false, but checking nothing is
  // refused. The base name "Dev iPhone" reaches a lease under "Dev iPhone 1", but the numbered
  // name does not reach a base-name lease.
  const Case cases[] = {
      {"check mine", "A", {{"android:A", {me, 1}}}, false, true, std::nullopt, {{"android:A", {me, 1}}}},
      {"release mine", "A", {{"android:A", {me, 1}}}, true, true, std::nullopt, {}},
      {"another's",
       "A",
       {{"ios:A", {other, 1}}},
       true,
       std::nullopt,
       Failure::notOwner(other),
       {{"ios:A", {other, 1}}}},
      {"both kinds, both mine",
       "A",
       {{"ios:A", {me, 1}}, {"android:A", {me, 2}}},
       true,
       std::nullopt,
       Failure::ambiguousName(),
       {{"ios:A", {me, 1}}, {"android:A", {me, 2}}}},
      {"release nothing", "A", {}, true, false, std::nullopt, {}},
      {"check nothing", "A", {}, false, std::nullopt, Failure::unreserved(), {}},
      {"old name reaches numbered lease: check",
       "Dev iPhone",
       {{"ios:Dev iPhone 1", {me, 1}}},
       false,
       true,
       std::nullopt,
       {{"ios:Dev iPhone 1", {me, 1}}}},
      {"old name reaches numbered lease: release",
       "Dev iPhone",
       {{"ios:Dev iPhone 1", {me, 1}}},
       true,
       true,
       std::nullopt,
       {}},
      {"no fallback the other way",
       "Dev iPhone 1",
       {{"ios:Dev iPhone", {me, 1}}},
       false,
       std::nullopt,
       Failure::unreserved(),
       {{"ios:Dev iPhone", {me, 1}}}},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    std::optional<bool> result;
    auto refused = refusal([&] { result = store.changeNamedLease(c.name, me, c.release); });
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
    EXPECT_EQ(onDisk(), c.expected) << c.what;
    // An unchanged map must leave no history file.
    if (c.expected == c.seeded) {
      EXPECT_FALSE(exists(store.historyFile())) << c.what;
    }
  }
}

TEST_F(LeaseOperations, Free) {
  struct Case {
    LeaseMap seeded;
    FreeResult result;
    LeaseMap expected;
  };
  // freed only for my own lease; otherwise changed carries the owner found, or nothing when there
  // is no lease, and the file stays as seeded.
  const Case cases[] = {
      {{{"ios:A", {me, 1}}}, FreeResult::freed(), {}},
      {{{"ios:A", {other, 1}}}, FreeResult::changed(other), {{"ios:A", {other, 1}}}},
      {{}, FreeResult::changed(std::nullopt), {}},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    EXPECT_EQ(store.free("ios:A", me), c.result);
    EXPECT_EQ(onDisk(), c.expected);
  }
}

TEST_F(LeaseOperations, StopIfUnchanged) {
  struct Case {
    const char *what;
    std::string name;
    LeaseMap seeded;
    std::optional<std::string> expectedOwner;
    bool release;
    bool stopSucceeds;
    bool stopCalled;
    bool result;
    LeaseMap expected;
  };
  // expectedOwner is the owner the caller last saw; absent means the device was seen unleased.
  // stop is called only when the lease still matches. The result is true only if stop succeeds,
  // and the lease is released only then and only when release is set. Here "Dev iPhone" and "Dev
  // iPhone 1" block each other in both directions, unlike the one-way fallback of
  // changeNamedLease.
  const Case cases[] = {
      {"unleased as seen", "A", {}, std::nullopt, true, true, true, true, {}},
      {"leased meanwhile",
       "A",
       {{"ios:A", {other, 1}}},
       std::nullopt,
       true,
       true,
       false,
       false,
       {{"ios:A", {other, 1}}}},
      {"owner as seen, released", "A", {{"ios:A", {me, 1}}}, me, true, true, true, true, {}},
      {"owner as seen, kept", "A", {{"ios:A", {me, 1}}}, me, false, true, true, true, {{"ios:A", {me, 1}}}},
      {"owner changed", "A", {{"ios:A", {other, 1}}}, me, true, true, false, false, {{"ios:A", {other, 1}}}},
      {"lease gone", "A", {}, me, true, true, false, false, {}},
      {"failed stop keeps the lease",
       "A",
       {{"ios:A", {me, 1}}},
       me,
       true,
       false,
       true,
       false,
       {{"ios:A", {me, 1}}}},
      {"other iPhone name leased",
       "Dev iPhone 1",
       {{"ios:Dev iPhone", {other, 1}}},
       std::nullopt,
       true,
       true,
       false,
       false,
       {{"ios:Dev iPhone", {other, 1}}}},
      {"other iPhone name leased (reverse)",
       "Dev iPhone",
       {{"ios:Dev iPhone 1", {me, 1}}},
       std::nullopt,
       true,
       true,
       false,
       false,
       {{"ios:Dev iPhone 1", {me, 1}}}},
  };
  for (const auto &c : cases) {
    seed(c.seeded);
    bool called = false;
    bool result = store.stopIfUnchanged(DeviceKind::ios, c.name, c.expectedOwner, c.release, [&] {
      called = true;
      return c.stopSucceeds;
    });
    EXPECT_EQ(called, c.stopCalled) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(onDisk(), c.expected) << c.what;
  }
}

TEST_F(LeaseOperations, StopRunsWhileTheLockIsHeld) {
  seed({});
  bool lockedOut = false;
  store.stopIfUnchanged(DeviceKind::android, "P", std::nullopt, false, [&] {
    try {
      // With a 0.1 second timeout, taking the same lock file from inside stop must fail with
      // lockTimeout, which shows the store holds that lock while stop runs.
      withFileLock(store.lockFile(), 0.1, true, [] {});
    } catch (const LeaseError &error) {
      lockedOut = error == LeaseError::lockTimeout();
    }
    return true;
  });
  EXPECT_TRUE(lockedOut);
}

// A lease taken under one spelling of a name holds the device for every
// spelling that is canonically equivalent: no second lease is ever added, and
// its owner reaches it by either spelling.
TEST_F(LeaseOperations, OneNameInEverySpelling) {
  // The same visible text, as one precomposed character or as a base letter plus a combining
  // accent.
  const std::string composed = "Caf\u00e9", decomposed = "Cafe\u0301";
  const LeaseMap held = {{"ios:" + composed, {other, 7}}};
  seed(held);
  // Every operation by me under the decomposed spelling meets the composed lease as other's, and
  // the file is left exactly as seeded.
  EXPECT_EQ(refusal([&] { store.claim("ios:" + decomposed, me, false, 50); }), Failure::takenBy(other));
  EXPECT_EQ(refusal([&] {
              store.claimNext({{decomposed, true}}, DeviceKind::ios, me);
            }),
            Failure::noAvailableDevice());
  EXPECT_EQ(refusal([&] { store.check("ios:" + decomposed, me); }), Failure::notOwner(other));
  EXPECT_EQ(refusal([&] { store.release("ios:" + decomposed, me); }), Failure::notOwner(other));
  EXPECT_EQ(refusal([&] { store.changeNamedLease(decomposed, me, false); }), Failure::notOwner(other));
  EXPECT_EQ(store.free("ios:" + decomposed, me), FreeResult::changed(other));
  EXPECT_FALSE(store.stopIfUnchanged(DeviceKind::ios, decomposed, std::nullopt, false, [] { return true; }));
  EXPECT_EQ(onDisk(), held);

  // The owner: claimNext gives the device again under its offered spelling,
  // and every removal by the other spelling removes the one lease.
  EXPECT_EQ(store.claimNext({{decomposed, true}}, DeviceKind::ios, other), decomposed);
  // The owner passes check under the decomposed spelling, and changeNamedLease with release
  // removes the single composed entry.
  EXPECT_NO_THROW(store.check("ios:" + decomposed, other));
  EXPECT_TRUE(store.changeNamedLease(decomposed, other, true));
  EXPECT_EQ(onDisk(), LeaseMap{});
  // Re-seeded because the release above emptied the file, so free and stopIfUnchanged each start
  // from the held lease.
  seed(held);
  EXPECT_EQ(store.free("ios:" + decomposed, other), FreeResult::freed());
  seed(held);
  EXPECT_TRUE(store.stopIfUnchanged(DeviceKind::ios, decomposed, other, true, [] { return true; }));
  EXPECT_EQ(onDisk(), LeaseMap{});
}
