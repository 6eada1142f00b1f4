/*
 * Tests the per-platform slot naming helpers, the choice of the shared store location from an
 * environment variable or config.json, and LeaseStore, which keeps one owners.json per platform
 * family mapping slot numbers to owner worktree paths. The LeaseStore tests write owners.json by
 * hand through OmbraFixture and check both the parsed map and the bytes left on disk, because
 * reading rewrites the file when it drops owners whose directory is gone. Refusals surface as
 * LeaseError and are compared by message text through leaseErrorText.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Leases.hpp"
#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

TEST(Platform, NamesTitlesAndSlots) {
  EXPECT_EQ(deviceName(Platform::ios, 3), "Ombra UI 3");
  EXPECT_EQ(deviceName(Platform::duo, 9), "Ombra Duo 9");
  EXPECT_EQ(deviceName(Platform::ipad, 1), "Ombra iPad 1");
  EXPECT_EQ(deviceName(Platform::android, 1), "Pixel_9");
  EXPECT_EQ(deviceName(Platform::android, 4), "Pixel_9_4");
  EXPECT_EQ(title(Platform::ipad), "iPad（Ombra iPad）");
  EXPECT_EQ(title(Platform::android), "Android（Pixel_9）");
  // Android slot 1 uses the bare base name and later slots add "_n", so the base name with "_1"
  // parses to no slot at all; slot also rejects a name of another platform.
  EXPECT_EQ(slot(Platform::android, "Pixel_9"), 1);
  EXPECT_EQ(slot(Platform::android, "Pixel_9_1"), std::nullopt);
  EXPECT_EQ(slot(Platform::duo, "Ombra Duo 7"), 7);
  EXPECT_EQ(slot(Platform::ios, "Ombra Duo 7"), std::nullopt);
  // The raw platform string is matched case-sensitively.
  EXPECT_EQ(platformFromRaw("ipad"), Platform::ipad);
  EXPECT_EQ(platformFromRaw("iPad"), std::nullopt);
  EXPECT_EQ(kind(Platform::duo), DeviceKind::ios);
  EXPECT_EQ(kind(Platform::android), DeviceKind::android);
  // Every slot name is one the device vocabulary also calls a slot name.
  for (auto platform : Platforms::allCases)
    for (int n = 1; n <= 9; ++n)
      EXPECT_TRUE(Devices::isOmbraSlot(kind(platform), deviceName(platform, n)));
}

TEST(OmbraStore, EnvironmentWinsOverConfiguration) {
  struct Case {
    const char *label;
    std::optional<std::string> env;    // OMBRA_GIT_COMMON_DIR
    std::optional<std::string> config; // config.json contents; absent: no file
    std::optional<std::string> expected;
  };
  // A set variable decides alone: an absolute path is used, while an empty or relative value
  // yields no store even when config holds a valid path or cannot be parsed. With the variable
  // unset, only a non-empty absolute string under ombraGitCommonDir in a JSON object counts; every
  // other config shape yields no store rather than an error.
  const Case cases[] = {
      {"env absolute", "/repo/.git", std::nullopt, "/repo/.git"},
      {"env absolute beats config", "/env/.git", R"({"ombraGitCommonDir":"/cfg/.git"})", "/env/.git"},
      {"env empty hides config", "", R"({"ombraGitCommonDir":"/cfg/.git"})", std::nullopt},
      {"env relative hides config", "repo/.git", R"({"ombraGitCommonDir":"/cfg/.git"})", std::nullopt},
      {"env set beats unreadable config", "/env/.git", "not json", "/env/.git"},
      {"config absolute", std::nullopt, R"({"ombraGitCommonDir":"/cfg/.git"})", "/cfg/.git"},
      {"config relative", std::nullopt, R"({"ombraGitCommonDir":"cfg/.git"})", std::nullopt},
      {"config empty", std::nullopt, R"({"ombraGitCommonDir":""})", std::nullopt},
      {"config not a string", std::nullopt, R"({"ombraGitCommonDir":42})", std::nullopt},
      {"config key missing", std::nullopt, R"({"androidHome":"/sdk"})", std::nullopt},
      {"config not json", std::nullopt, "{", std::nullopt},
      {"config an array", std::nullopt, "[]", std::nullopt},
      {"no config, no env", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto &c : cases) {
    // A fresh fixture per case, so one case's config file cannot carry into the next.
    StateFixture state;
    ScopedEnv env("OMBRA_GIT_COMMON_DIR", c.env);
    if (c.config) {
      PrivateState::prepareDirectory(state.stateDir());
      writeFile(state.stateDir() + "/config.json", *c.config, 0600);
    }
    auto store = Config::ombraStore(state.stateDir());
    ASSERT_EQ(store.has_value(), c.expected.has_value()) << c.label;
    if (store) {
      EXPECT_EQ(store->commonDir(), *c.expected) << c.label;
    }
  }
}

namespace {

struct OmbraFixture {
  StateFixture state;
  TempDir common;
  TempDir worktrees;
  // Declared after common so the temporary directory exists before the store is built on its path.
  LeaseStore store{common.path()};

  std::string worktree(const std::string &name) {
    std::filesystem::create_directories(worktrees / name);
    return worktrees / name;
  }
  std::string folder(Platform platform) { return store.leaseFolder(platform); }
  std::string owners(Platform platform) { return folder(platform) + "/owners.json"; }
  void writeOwners(Platform platform, const std::string &bytes) {
    std::filesystem::create_directories(folder(platform));
    writeFile(owners(platform), bytes);
  }
};

// Replaces each "/" with "\/", the JSON escaped form of a slash, stepping two past each
// replacement so the inserted pair is not matched again; "/a/b" becomes "\/a\/b".
std::string escapeSlashes(std::string text) {
  for (size_t at = 0; (at = text.find('/', at)) != std::string::npos; at += 2)
    text.replace(at, 1, "\\/");
  return text;
}

// Returns the message so a wrong or missing error shows up as readable text in the failure;
// exceptions other than LeaseError escape.
std::string leaseErrorText(const std::function<void()> &action) {
  try {
    action();
  } catch (const LeaseError &error) {
    return error.what();
  }
  return "(no error)";
}

} // namespace

TEST(LeaseStore, ReadingOwnersJson) {
  OmbraFixture f;
  const std::string a = f.worktree("a"), b = f.worktree("b");
  const std::string file = f.owners(Platform::ios);
  // The one fixed message that every unreadable case must produce, naming the file.
  const std::string unreadable = "予約のファイルを読めません: " + file;
  struct Case {
    const char *label;
    std::string contents;
    std::map<int, std::string> slots; // when readable
    bool readable = true;
  };
  // Keys parse as integers: non-numeric keys are skipped, and "03" and "+2" count as slots 3 and
  // 2. When "03" and "3" both appear, the plain key's owner wins. An empty file and {} read as no
  // leases, but whitespace only, arrays, non-string owners, truncated JSON and 1,048,576 levels of
  // nesting must all produce the same error.
  const Case cases[] = {
      {"empty file", "", {}},
      {"empty object", "{}", {}},
      {"non-numeric key skipped, 03 is slot 3",
       R"({"1":")" + a + R"(","x":")" + a + R"(","03":")" + b + R"("})",
       {{1, a}, {3, b}}},
      {"plain key wins over a padded one", R"({"03":")" + a + R"(","3":")" + b + R"("})", {{3, b}}},
      {"signed key, escaped slashes", R"({"+2":")" + escapeSlashes(a) + R"("})", {{2, a}}},
      {"array", "[]", {}, false},
      {"number owner", R"({"1":5})", {}, false},
      {"null owner", R"({"1":null})", {}, false},
      {"not json", "{\"1\":", {}, false},
      {"whitespace only", "  \n", {}, false},
      {"a megabyte of nesting", std::string(1u << 20, '[') + std::string(1u << 20, ']'), {}, false},
  };
  for (const auto &c : cases) {
    f.writeOwners(Platform::ios, c.contents);
    if (c.readable) {
      EXPECT_EQ(f.store.leases(Platform::ios), c.slots) << c.label;
      // With every owner present, nothing is dropped, so even a file with odd keys must keep its
      // exact bytes.
      EXPECT_EQ(readFile(file), c.contents) << c.label << ": an unchanged map is not rewritten";
    } else {
      EXPECT_EQ(leaseErrorText([&] { f.store.leases(Platform::ios); }), unreadable) << c.label;
      // A read that fails leaves the file as it was.
      EXPECT_EQ(readFile(file), c.contents) << c.label;
    }
  }
}

// Reading and freeing in a family that has no folder report no leases, and neither creates the
// folder.
TEST(LeaseStore, MissingFolderIsEmptyAndNotCreated) {
  OmbraFixture f;
  EXPECT_TRUE(f.store.leases(Platform::duo).empty());
  EXPECT_EQ(f.store.free(Platform::duo, 1, "/x"), FreeResult::changed(std::nullopt));
  EXPECT_FALSE(exists(f.folder(Platform::duo)));
}

TEST(LeaseStore, GoneOwnerIsDroppedAndFileRewrittenCompactAndSorted) {
  OmbraFixture f;
  const std::string kept = f.worktree("kept");
  const std::string gone = f.worktree("gone");
  f.writeOwners(Platform::android,
                "{\n  \"2\" : \"" + gone + "\",\n  \"1\" : \"" + kept + "\",\n  \"x\" : \"" + kept + "\"\n}");
  std::filesystem::remove(gone);
  EXPECT_EQ(f.store.leases(Platform::android), (std::map<int, std::string>{{1, kept}}));
  const std::string escaped = escapeSlashes(kept);
  // After gone is dropped, the file is rewritten without whitespace, keys sorted and slashes
  // escaped, and the "x" entry is kept.
  EXPECT_EQ(readFile(f.owners(Platform::android)), "{\"1\":\"" + escaped + "\",\"x\":\"" + escaped + "\"}");
  // The last lease gone leaves an empty object, not a missing file.
  std::filesystem::remove(kept);
  EXPECT_TRUE(f.store.leases(Platform::android).empty());
  // The "x" entry goes too once its owner directory is gone, leaving "{}".
  EXPECT_EQ(readFile(f.owners(Platform::android)), "{}");
}

TEST(LeaseStore, RefusesSymlinkedFileOrForeignFolders) {
  OmbraFixture f;
  const std::string folder = f.folder(Platform::ipad);
  const std::string folderError = "予約のファイルを読めません: " + folder;

  TempDir elsewhere;
  // The family folder is a link to another directory; reading and stopping are both refused with
  // the folder's path in the message.
  std::filesystem::create_directory_symlink(elsewhere.path(), folder);
  EXPECT_EQ(leaseErrorText([&] { f.store.leases(Platform::ipad); }), folderError);
  EXPECT_EQ(
      leaseErrorText([&] { f.store.stopIfUnchanged(Platform::ipad, 1, {}, false, [] { return true; }); }),
      folderError);
  EXPECT_TRUE(listDir(elsewhere.path()).empty()) << "nothing is written through the link";
  std::filesystem::remove(folder);

  // A regular file where the folder belongs is refused the same way.
  writeFile(folder, "not a folder");
  EXPECT_EQ(leaseErrorText([&] { f.store.leases(Platform::ipad); }), folderError);
  std::filesystem::remove(folder);

  // owners.json as a link to a file elsewhere is refused too.
  std::filesystem::create_directories(folder);
  writeFile(elsewhere / "owners.json", "{}");
  std::filesystem::create_symlink(elsewhere / "owners.json", folder + "/owners.json");
  EXPECT_EQ(leaseErrorText([&] { f.store.leases(Platform::ipad); }),
            "予約のファイルを読めません: " + folder + "/owners.json");
  std::filesystem::remove_all(folder);

  // Handing the folder to another user requires chown, which only root can do, so the check is
  // skipped otherwise.
  if (::geteuid() != 0)
    GTEST_SKIP() << "a folder of another user needs root to chown";
  std::filesystem::create_directories(folder);
  // 4321 differs from the root id the test runs under, so the folder belongs to another user.
  ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
  EXPECT_EQ(leaseErrorText([&] { f.store.leases(Platform::ipad); }), folderError);
}

TEST(LeaseStore, FreeOnlyTheExpectedOwner) {
  OmbraFixture f;
  const std::string mine = f.worktree("mine"), theirs = f.worktree("theirs");
  f.writeOwners(Platform::ios, R"({"1":")" + theirs + R"(","2":")" + mine + R"(","04":")" + mine + R"("})");

  // Slot 1 is theirs and slot 5 is empty; both report changed and leave the file alone, while my
  // slots 2 and 4 are freed, leaving only {1: theirs}.
  EXPECT_EQ(f.store.free(Platform::ios, 1, mine), FreeResult::changed(theirs));
  EXPECT_EQ(f.store.free(Platform::ios, 5, mine), FreeResult::changed(std::nullopt));
  EXPECT_EQ(f.store.free(Platform::ios, 2, mine), FreeResult::freed());
  // Slot 4 is shown from the key "04", so freeing slot 4 must find it.
  EXPECT_EQ(f.store.free(Platform::ios, 4, mine), FreeResult::freed());
  EXPECT_EQ(f.store.leases(Platform::ios), (std::map<int, std::string>{{1, theirs}}));
}

TEST(LeaseStore, StopIfUnchanged) {
  OmbraFixture f;
  const std::string mine = f.worktree("mine"), theirs = f.worktree("theirs");
  int stops = 0;
  auto stopOK = [&] {
    ++stops;
    return true;
  };
  auto stopFails = [&] {
    ++stops;
    return false;
  };

  // A family without a folder: folder and lock created, no owners.json.
  mode_t previous = ::umask(022);
  EXPECT_TRUE(f.store.stopIfUnchanged(Platform::duo, 1, std::nullopt, true, stopOK));
  ::umask(previous);
  EXPECT_EQ(stops, 1);
  // Stopping an unleased device creates the folder and its lock but no owners.json, since there is
  // nothing to record.
  EXPECT_EQ(listDir(f.folder(Platform::duo)), std::vector<std::string>{"lock"});
  EXPECT_EQ(fileMode(f.folder(Platform::duo) + "/lock"), 0644);

  f.writeOwners(Platform::duo, R"({"1":")" + theirs + R"(","2":")" + mine + R"(","03":")" + mine + R"("})");
  // Each mismatch, whether leased meanwhile, another owner or the lease gone, returns false
  // without calling stop, so the count stays at 1.
  EXPECT_FALSE(f.store.stopIfUnchanged(Platform::duo, 1, std::nullopt, true, stopOK)) << "leased meanwhile";
  EXPECT_FALSE(f.store.stopIfUnchanged(Platform::duo, 1, mine, true, stopOK)) << "another owner";
  EXPECT_FALSE(f.store.stopIfUnchanged(Platform::duo, 4, mine, true, stopOK)) << "lease gone";
  EXPECT_EQ(stops, 1);

  // stop is called and fails, so the result is false and slot 2 keeps its lease.
  EXPECT_FALSE(f.store.stopIfUnchanged(Platform::duo, 2, mine, true, stopFails));
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(f.store.leases(Platform::duo).count(2), 1u) << "a failed stop keeps the lease";

  EXPECT_TRUE(f.store.stopIfUnchanged(Platform::duo, 2, mine, false, stopOK));
  EXPECT_EQ(f.store.leases(Platform::duo).count(2), 1u) << "stop without release keeps the lease";
  EXPECT_TRUE(f.store.stopIfUnchanged(Platform::duo, 2, mine, true, stopOK));
  // Releasing slot 3 finds the entry stored under the key "03", leaving only theirs in slot 1.
  EXPECT_TRUE(f.store.stopIfUnchanged(Platform::duo, 3, mine, true, stopOK)) << "slot 3 from the key 03";
  EXPECT_EQ(f.store.leases(Platform::duo), (std::map<int, std::string>{{1, theirs}}));
}

TEST(LeaseStore, StopRunsUnderTheFamilyLockOnly) {
  OmbraFixture f;
  // Another family's pass inside stop is fine; the same family's would wait
  // for its own lock, so stop must not do it. Here: the lock is held.
  bool otherFamilyRead = false;
  // Inside the ios family's stop, reading android succeeds, while a 0.1 second attempt on the ios
  // lock must throw because that lock is held.
  EXPECT_TRUE(f.store.stopIfUnchanged(Platform::ios, 1, std::nullopt, false, [&] {
    f.store.leases(Platform::android);
    otherFamilyRead = true;
    EXPECT_THROW(withFileLock(f.folder(Platform::ios) + "/lock", 0.1, false, [] {}), LeaseError);
    return true;
  }));
  EXPECT_TRUE(otherFamilyRead);
}
