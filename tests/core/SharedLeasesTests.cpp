/*
 * Unit tests for SharedLeaseStore. The static part covers decoding and encoding of the leases
 * file, keys and failure texts. The store part runs against a fixture state directory and checks
 * when files get written, how unreadable or non-private files are refused, how leases whose owner
 * folder has vanished expire, what a failing body leaves behind, how legacy iPhone keys are moved,
 * and what a damaged history file does. The fixture's seed writes raw bytes as the leases file.
 * inode lets a test prove that a file was not replaced. Reads through all() may rewrite the file
 * only when the leases change.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using LeaseMap = SharedLeaseStore::LeaseMap;
using Failure = SharedLeaseStore::Failure;

namespace {

class SharedLeases : public ::testing::Test {
protected:
  StateFixture state;
  // Members initialize in declaration order, so state exists before the store takes its directory.
  SharedLeaseStore store{state.stateDir()};

  // An existing worktree folder, so the lease does not expire.
  std::string worktree(const std::string &name) {
    std::string path = state.root() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
  }

  // prepareDirectory runs first so the state folder exists before PrivateState::write places the
  // file in it.
  void seed(const std::string &bytes) {
    store.prepareDirectory();
    PrivateState::write(bytes, store.leasesFile());
  }

  // lstat reports the link itself rather than its target. A save that replaces the file gives a
  // new inode, so an equal inode shows the file was left alone.
  ino_t inode(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  }

  std::vector<LeaseEvent> history() { return store.recentEvents(); }
};

} // namespace

// n arrays around the number 1.
static std::string deep(std::size_t n) { return std::string(n, '[') + "1" + std::string(n, ']'); }

// decodeLeases fills a missing or non-number since with now and ignores extra members. Keys are
// not checked. An empty string is an empty map, but whitespace alone, a non-object, or an entry
// without a string owner makes the whole file unreadable (nullopt).
TEST(SharedLeaseFile, ReadingRules) {
  // The fraction shows that the fallback is the given now, used exactly as passed.
  const double now = 1'750'000'000.5;
  struct Case {
    std::string bytes;
    std::optional<LeaseMap> expected;
  };
  const Case cases[] = {
      {"", LeaseMap{}},
      {"{}", LeaseMap{}},
      {R"({"ios:A":{"owner":"\/w\/a","since":12.5}})", LeaseMap{{"ios:A", {"/w/a", 12.5}}}},
      {R"({"ios:A":{"owner":"/w/a"}})", LeaseMap{{"ios:A", {"/w/a", now}}}},
      {R"({"ios:A":{"owner":"/w/a","since":"yesterday"}})", LeaseMap{{"ios:A", {"/w/a", now}}}},
      {R"({"ios:A":{"owner":"/w/a","since":7,"note":[1]}})", LeaseMap{{"ios:A", {"/w/a", 7}}}},
      {R"({"not a key":{"owner":"/w/a","since":1}})", LeaseMap{{"not a key", {"/w/a", 1}}}},
      {"not json", std::nullopt},
      {" ", std::nullopt},
      {"[]", std::nullopt},
      {"\"text\"", std::nullopt},
      {R"({"ios:A":{}})", std::nullopt},
      {R"({"ios:A":"/w/a"})", std::nullopt},
      {R"({"ios:A":{"owner":3}})", std::nullopt},
      {R"({"ios:A":{"owner":null,"since":1}})", std::nullopt},
      {R"({"ios:A":{"owner":"/w/a"},"ios:B":{"since":1}})", std::nullopt},
      // Nesting counts in ignored members too: the whole file may hold
      // Json::maxDepth levels.
      {R"({"ios:A":{"owner":"/w/a","since":7,"note":)" + deep(Json::maxDepth - 2) + "}}",
       LeaseMap{{"ios:A", {"/w/a", 7}}}},
      {R"({"ios:A":{"owner":"/w/a","since":7,"note":)" + deep(Json::maxDepth - 1) + "}}", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SharedLeaseStore::decodeLeases(c.bytes, now), c.expected) << c.bytes;
}

// The written form sorts keys, indents by two spaces, separates with " : ", escapes "/" as "\/",
// and writes an integral since without a decimal part. Decoding it gives back the same map.
TEST(SharedLeaseFile, ExactWrittenForm) {
  LeaseMap leases = {
      {"ios:Dev iPhone 1", {"/Users/dev/app/.claude/worktrees/x", 1'700'000'000}},
      {"android:Dev_Pixel", {"/Users/dev/b", 1'700'000'001.25}},
  };
  EXPECT_EQ(SharedLeaseStore::encodeLeases(leases),
            "{\n"
            "  \"android:Dev_Pixel\" : {\n"
            "    \"owner\" : \"\\/Users\\/dev\\/b\",\n"
            "    \"since\" : 1700000001.25\n"
            "  },\n"
            "  \"ios:Dev iPhone 1\" : {\n"
            "    \"owner\" : \"\\/Users\\/dev\\/app\\/.claude\\/worktrees\\/x\",\n"
            "    \"since\" : 1700000000\n"
            "  }\n"
            "}");
  EXPECT_EQ(SharedLeaseStore::encodeLeases({}), "{}");
  // Every entry has its own since here, so the now of 0 is never used.
  EXPECT_EQ(SharedLeaseStore::decodeLeases(SharedLeaseStore::encodeLeases(leases), 0), leases);
}

// key joins kind and name with ':' and no escaping, so "a:b " keeps its colon and trailing space.
// takenBy and notOwner quote the folder's last component and then the full path.
TEST(SharedLeaseFile, KeysAndFailureTexts) {
  EXPECT_EQ(SharedLeaseStore::key(DeviceKind::ios, "Dev iPhone 1"), "ios:Dev iPhone 1");
  EXPECT_EQ(SharedLeaseStore::key(DeviceKind::android, "a:b "), "android:a:b ");

  const std::string path = "/Users/dev/app/.claude/worktrees/x";
  EXPECT_STREQ(Failure::takenBy(path).what(),
               "別の作業が予約しています: Claude「x」（/Users/dev/app/.claude/worktrees/x）");
  EXPECT_STREQ(Failure::notOwner("/Users/dev/my-app").what(),
               "この作業の予約ではありません: 「my-app」（/Users/dev/my-app）");
  EXPECT_STREQ(Failure::ambiguousName().what(),
               "同じ名前の予約が複数あります。メニューで対象を確認してください");
  EXPECT_STREQ(Failure::unreserved().what(), "この端末は予約されていません");
  EXPECT_STREQ(Failure::noAvailableDevice().what(), "指定した種類に空いている共用端末がありません");
  EXPECT_STREQ(
      Failure::bootedWithoutLease().what(),
      "起動中で、予約がありません。ユーザーや別の作業が使っているかもしれないので、ユーザーに確かめてから "
      "--force で予約してください");
  // Failures compare by kind and by path.
  EXPECT_EQ(Failure::takenBy("/a"), Failure::takenBy("/a"));
  EXPECT_NE(Failure::takenBy("/a"), Failure::notOwner("/a"));
  EXPECT_NE(Failure::takenBy("/a"), Failure::takenBy("/b"));
  EXPECT_EQ(FreeResult::changed(std::nullopt), FreeResult::changed(std::nullopt));
  // An empty string is a different result from no value.
  EXPECT_NE(FreeResult::changed(std::nullopt), FreeResult::changed(""));
  EXPECT_NE(FreeResult::changed(std::nullopt), FreeResult::freed());
}

TEST(SharedLeaseFile, DefaultDirectoryIsTheStateDirectory) {
  StateFixture state;
  EXPECT_EQ(SharedLeaseStore::defaultDirectory(), state.stateDir());
}

// A first read with nothing leased creates only the 0700 folder and the lock file, and writes no
// lease file.
TEST_F(SharedLeases, FirstPassCreatesFolderAndLockButNoLeaseFile) {
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(fileMode(state.stateDir()), 0700);
  EXPECT_EQ(listDir(state.stateDir()), std::vector<std::string>{"lock"});
}

// An empty file reads as no leases and is not rewritten as "{}".
TEST_F(SharedLeases, EmptyFileReadsEmptyAndStaysEmpty) {
  seed("");
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(readFile(store.leasesFile()), "");
}

// A read that changes nothing keeps the same inode and bytes and creates no history file.
TEST_F(SharedLeases, UnchangedPassWritesNothing) {
  const std::string a = worktree("a");
  seed(R"({"ios:A":{"owner":")" + a + R"(","since":5}})");
  const auto before = inode(store.leasesFile());
  const std::string bytes = readFile(store.leasesFile());
  EXPECT_EQ(store.all(), (LeaseMap{{"ios:A", {a, 5}}}));
  EXPECT_EQ(inode(store.leasesFile()), before);
  EXPECT_EQ(readFile(store.leasesFile()), bytes);
  EXPECT_FALSE(exists(store.historyFile()));
}

// The since filled in for a missing value lives only in memory until a claim forces a save. The
// saved value is then at least t0.
TEST_F(SharedLeases, MissingStartTimeIsNotWrittenBackUntilSomethingChanges) {
  const std::string a = worktree("a"), b = worktree("b");
  seed(R"({"ios:A":{"owner":")" + a + R"("}})");
  const double t0 = unixNow();
  auto leases = store.all();
  EXPECT_GE(leases.at("ios:A").since, t0);
  EXPECT_EQ(readFile(store.leasesFile()), R"({"ios:A":{"owner":")" + a + R"("}})");

  store.claim("ios:B", b, false, 42);
  auto written = SharedLeaseStore::decodeLeases(readFile(store.leasesFile()), 0);
  ASSERT_TRUE(written);
  EXPECT_GE(written->at("ios:A").since, t0);
  EXPECT_EQ(written->at("ios:B"), (SharedLeaseStore::Lease{b, 42}));
}

// Each of these three contents makes claim throw LeaseError::unreadable naming the file and makes
// all() throw. The file keeps its bytes and its inode.
TEST_F(SharedLeases, UnreadableFileFailsEveryOperationAndIsLeftAlone) {
  const std::string a = worktree("a");
  for (const std::string &bytes :
       {std::string("not json"), std::string("[]"), std::string(R"({"ios:A":{}})")}) {
    seed(bytes);
    const auto before = inode(store.leasesFile());
    try {
      store.claim("ios:A", a, false, 1);
      ADD_FAILURE() << "claim succeeded on " << bytes;
    } catch (const LeaseError &error) {
      EXPECT_EQ(error, LeaseError::unreadable(store.leasesFile())) << bytes;
      EXPECT_EQ(std::string(error.what()), "予約のファイルを読めません: " + store.leasesFile());
    }
    EXPECT_THROW(store.all(), LeaseError) << bytes;
    EXPECT_EQ(readFile(store.leasesFile()), bytes);
    EXPECT_EQ(inode(store.leasesFile()), before);
  }
}

// With the lease file a symbolic link to another file, all() throws and the target keeps "{}".
TEST_F(SharedLeases, FileThatIsNotPrivateIsRefused) {
  store.prepareDirectory();
  const std::string other = state.root() + "/elsewhere.json";
  writeFile(other, "{}", 0600);
  ASSERT_EQ(::symlink(other.c_str(), store.leasesFile().c_str()), 0);
  EXPECT_THROW(store.all(), LeaseError);
  EXPECT_EQ(readFile(other), "{}");
}

// Kept and Loop survive. A removed folder, a plain file, an empty path, a path under a file, and a
// missing nested path all count as gone and are dropped.
TEST_F(SharedLeases, LeasesOfVanishedWorktreesExpire) {
  const std::string kept = worktree("kept");
  const std::string removed = worktree("removed");
  const std::string plainFile = state.root() + "/plain";
  writeFile(plainFile, "x");
  // A symbolic-link loop makes stat fail with ELOOP: not proof the folder is
  // gone, so the lease stays (as it does for a permission error).
  const std::string loop = state.root() + "/loop";
  // Two links pointing at each other form the loop.
  ASSERT_EQ(::symlink((loop + "2").c_str(), loop.c_str()), 0);
  ASSERT_EQ(::symlink(loop.c_str(), (loop + "2").c_str()), 0);

  LeaseMap seeded = {
      {"ios:Kept", {kept, 1}},
      {"ios:Removed", {removed, 2}},
      {"ios:File", {plainFile, 3}},
      {"ios:Empty", {"", 4}},
      {"ios:UnderFile", {plainFile + "/x", 5}},
      {"ios:Loop", {loop + "/wt", 6}},
      {"ios:Missing", {kept + "/no/such", 7}},
  };
  seed(SharedLeaseStore::encodeLeases(seeded));
  // The folder is removed only after seeding, so its lease was valid when it was written.
  std::filesystem::remove(removed);

  // all() drops the expired leases and saves the shorter map.
  EXPECT_EQ(store.all(), (LeaseMap{{"ios:Kept", {kept, 1}}, {"ios:Loop", {loop + "/wt", 6}}}));
  EXPECT_EQ(readFile(store.leasesFile()),
            SharedLeaseStore::encodeLeases({{"ios:Kept", {kept, 1}}, {"ios:Loop", {loop + "/wt", 6}}}));

  auto events = history();
  std::vector<std::string> devices;
  for (const auto &e : events) {
    EXPECT_EQ(e.action, LeaseEvent::Action::ownerRemoved) << e.device;
    devices.push_back(e.device);
  }
  // Stored newest first: the greatest key's event leads.
  EXPECT_EQ(devices, (std::vector<std::string>{"UnderFile", "Removed", "Missing", "File", "Empty"}));

  // An empty path counts as gone. An existing folder and an ELOOP path do not.
  EXPECT_TRUE(ownerFolderIsGone(""));
  EXPECT_FALSE(ownerFolderIsGone(kept));
  EXPECT_FALSE(ownerFolderIsGone(loop + "/wt"));
}

// The body clears the map and throws, and nothing is saved. The next all() then does the expiry
// itself, writing "{}" and one ownerRemoved event.
TEST_F(SharedLeases, FailingBodySavesNothingAndTheNextPassDoes) {
  const std::string gone = worktree("gone");
  seed(SharedLeaseStore::encodeLeases({{"ios:A", {gone, 1}}}));
  std::filesystem::remove(gone);
  const std::string bytes = readFile(store.leasesFile());

  EXPECT_THROW(store.withLeases([](LeaseMap &leases) {
    leases.clear();
    throw Failure::unreserved();
  }),
               Failure);
  EXPECT_EQ(readFile(store.leasesFile()), bytes);
  EXPECT_FALSE(exists(store.historyFile()));

  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(readFile(store.leasesFile()), "{}");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].action, LeaseEvent::Action::ownerRemoved);
}

// legacyIPhone names the simulator that exists. A lease on the other spelling of the pair "Dev
// iPhone" and "Dev iPhone 1" moves to it. It does not move when both keys are held, when
// legacyIPhone is unset, or for an android key.
TEST_F(SharedLeases, LegacyIPhoneLeaseFollowsTheExistingSimulator) {
  const std::string a = worktree("a"), b = worktree("b");
  struct Case {
    std::optional<std::string> legacy;
    LeaseMap seeded, expected;
  };
  const Case cases[] = {
      {"Dev iPhone 1", {{"ios:Dev iPhone", {a, 1}}}, {{"ios:Dev iPhone 1", {a, 1}}}},
      {"Dev iPhone", {{"ios:Dev iPhone 1", {a, 1}}}, {{"ios:Dev iPhone", {a, 1}}}},
      {"Dev iPhone 1",
       {{"ios:Dev iPhone", {a, 1}}, {"ios:Dev iPhone 1", {b, 2}}},
       {{"ios:Dev iPhone", {a, 1}}, {"ios:Dev iPhone 1", {b, 2}}}},
      {std::nullopt, {{"ios:Dev iPhone", {a, 1}}}, {{"ios:Dev iPhone", {a, 1}}}},
      {"Dev iPhone 1", {{"android:Dev iPhone", {a, 1}}}, {{"android:Dev iPhone", {a, 1}}}},
  };
  for (const auto &c : cases) {
    seed(SharedLeaseStore::encodeLeases(c.seeded));
    // A copy, so setting legacyIPhone leaves the fixture's store unchanged while both use the same
    // files.
    SharedLeaseStore legacyStore = store;
    legacyStore.legacyIPhone = c.legacy;
    EXPECT_EQ(legacyStore.all(), c.expected) << c.legacy.value_or("(none)");
    EXPECT_EQ(readFile(store.leasesFile()), SharedLeaseStore::encodeLeases(c.expected));
  }
  // The move is housekeeping, not a change of owner: no history.
  EXPECT_FALSE(exists(store.historyFile()));
}

// Claim and release still succeed, and the unparsable history is left with its bytes as they were.
TEST_F(SharedLeases, DamagedHistoryDoesNotStopLeaseChanges) {
  const std::string a = worktree("a");
  store.prepareDirectory();
  PrivateState::write("[garbage", store.historyFile());
  store.claim("ios:A", a, false, 3);
  EXPECT_EQ(store.all(), (LeaseMap{{"ios:A", {a, 3}}}));
  store.release("ios:A", a);
  EXPECT_TRUE(store.all().empty());
  EXPECT_EQ(readFile(store.historyFile()), "[garbage");
}

// After a save only these three names remain, with no temporary file, and the files keep mode
// 0600.
TEST_F(SharedLeases, WritesLeaveNoTemporaryAndKeepModes) {
  const std::string a = worktree("a");
  store.claim("ios:A", a, false, 3);
  EXPECT_EQ(listDir(state.stateDir()),
            (std::vector<std::string>{"lease-history.json", "leases.json", "lock"}));
  EXPECT_EQ(fileMode(store.leasesFile()), 0600);
  EXPECT_EQ(fileMode(store.lockFile()), 0600);
}
