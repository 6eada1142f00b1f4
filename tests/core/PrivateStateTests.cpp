/*
 * Tests reading, writing and folder preparation for a private state file, and the file lock
 * `withFileLock` takes, using throwaway folders from `TempDir`. Refusals are checked as the exact
 * `LeaseError` a call throws, which `leaseErrorOf` captures for comparison. Leftover ".state-"
 * names found by `temporaries` show a write that did not clean up. `Background` runs the `flock`
 * utility as a second process holding the lock, and the mode tests set the process's umask only
 * around the call under test and restore it before asserting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Clock = std::chrono::steady_clock;

// Declared here so `posix_spawn` can hand the child this process's own environment.
extern char **environ;

namespace {

// A uid other than the test's own, used by the cases that `chown` a file or folder; those cases
// run only when the effective uid is 0.
constexpr uid_t otherUser = 65534;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The LeaseError a call throws, or nothing when it does not throw one.
std::optional<LeaseError> leaseErrorOf(const std::function<void()> &call) {
  try {
    call();
  } catch (const LeaseError &error) {
    return error;
  } catch (...) {
    // Any other exception is recorded as a failure but still yields `nullopt`, so the test is
    // marked failed even when the caller expected no `LeaseError`.
    ADD_FAILURE() << "threw something other than LeaseError";
  }
  return std::nullopt;
}

// `lstat` counts the links of a symbolic link itself, not its target; if the call fails the zeroed
// struct gives 0.
nlink_t linkCount(const std::string &path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_nlink;
}

// `rfind` from position 0 is a prefix test, so only names beginning ".state-" count, e.g.
// ".state-1a" but not "x.state-1a".
std::vector<std::string> temporaries(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &name : listDir(folder))
    if (name.rfind(".state-", 0) == 0)
      found.push_back(name);
  return found;
}

// A process started without waiting, ended by its id at the latest when the
// object goes.
class Background {
public:
  // The argument vector points into the caller's strings and ends with `nullptr` as `posix_spawn`
  // needs; `args[0]` must be a full path because `posix_spawn` does not search `PATH`; on failure
  // `pid_` stays -1, so `started()` is false and the destructor does nothing.
  explicit Background(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0)
      pid_ = -1;
  }
  // Ending and reaping the child here means a test that stops early does not leave a process
  // holding the lock.
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
  }
  Background(const Background &) = delete;
  Background &operator=(const Background &) = delete;
  bool started() const { return pid_ > 0; }
  // `waitpid` is retried only on `EINTR`; after success or any other error `pid_` becomes -1, so a
  // later `wait()` or the destructor neither waits nor signals again.
  void wait() {
    int status = 0;
    while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
};

} // namespace

// Unset, empty and relative values all fall back to the folder under home; an absolute value is
// returned exactly as given, without checking that it exists and without collapsing "//" or
// dropping the trailing "/".
TEST(StateDirectory, ReadFromTheEnvironmentAtEveryCall) {
  StateFixture state;
  const std::string fallback = state.home() + "/Library/Application Support/Korvel";
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  for (const Case &c : {Case{std::nullopt, fallback}, Case{"", fallback}, Case{"relative/dir", fallback},
                        Case{"/not/there/yet", "/not/there/yet"}, Case{"/a//b/", "/a//b/"}}) {
    // Sets or unsets the variable for this iteration only, so each case sees a fresh value.
    ScopedEnv support("KORVEL_SUPPORT_DIR", c.value);
    EXPECT_EQ(PrivateState::stateDirectory(), c.expected) << c.value.value_or("(unset)");
  }
}

// Each case arranges one refused situation; enforced and unenforced reads and a write must all
// throw the unreadable error naming the path `arrange` returns, and leave everything as it was.
TEST(PrivateState, RefusesFilesAndFoldersThatAreNotPrivate) {
  struct Case {
    std::string name;
    bool needsRoot;
    // Builds the refused situation in a fresh folder; gives the path the
    // error must name.
    std::function<std::string(const std::string &folder, const std::string &file)> arrange;
  };
  const std::vector<Case> cases = {
      {"file is a symbolic link", false,
       [](const std::string &folder, const std::string &file) {
         writeFile(folder + "/elsewhere", "other", 0600);
         std::filesystem::create_symlink(folder + "/elsewhere", file);
         return file;
       }},
      {"file has a second hard link", false,
       [](const std::string &folder, const std::string &file) {
         writeFile(file, "old", 0600);
         std::filesystem::create_hard_link(file, folder + "/second");
         return file;
       }},
      {"file is a named pipe", false,
       [](const std::string &, const std::string &file) {
         ::mkfifo(file.c_str(), 0600);
         return file;
       }},
      {"file is a folder", false,
       [](const std::string &, const std::string &file) {
         ::mkdir(file.c_str(), 0700);
         return file;
       }},
      {"file belongs to someone else", true,
       [](const std::string &, const std::string &file) {
         writeFile(file, "old", 0600);
         EXPECT_EQ(::chown(file.c_str(), otherUser, otherUser), 0);
         return file;
       }},
      {"folder is a symbolic link", false,
       [](const std::string &folder, const std::string &) {
         // The folder's contents move to "-real" and the folder's name becomes a link to it, so
         // the refused path is the folder, not the file.
         std::string real = folder + "-real";
         std::filesystem::rename(folder, real);
         writeFile(real + "/state.json", "old", 0600);
         std::filesystem::create_directory_symlink(real, folder);
         return folder;
       }},
      {"folder is a file", false,
       [](const std::string &folder, const std::string &) {
         // `std::filesystem::remove` only removes the folder because it is empty at this point.
         std::filesystem::remove(folder);
         writeFile(folder, "not a folder", 0600);
         return folder;
       }},
      {"folder belongs to someone else", true,
       [](const std::string &folder, const std::string &file) {
         writeFile(file, "old", 0600);
         EXPECT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
         return folder;
       }},
  };

  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Cases needing root are reported on standard output and skipped rather than failed.
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": changing a file's owner needs root\n";
      continue;
    }
    TempDir root;
    const std::string folder = root / "state";
    const std::string file = folder + "/state.json";
    ::mkdir(folder.c_str(), 0700);
    const std::string refused = c.arrange(folder, file);
    // The snapshot is taken after arranging, so the comparison below sees only what `read` and
    // `write` did.
    const auto before = listDir(root.path());

    {
      // Refused without blocking (opening a named pipe would wait for a writer).
      const HangGuard guard(c.name);
      for (bool enforce : {true, false})
        EXPECT_EQ(leaseErrorOf([&] { PrivateState::read(file, enforce); }), LeaseError::unreadable(refused))
            << "read, enforce " << enforce;
      EXPECT_EQ(leaseErrorOf([&] { PrivateState::write("new", file); }), LeaseError::unreadable(refused))
          << "write";
    }

    // Nothing was changed or left behind.
    EXPECT_EQ(listDir(root.path()), before);
    if (std::filesystem::is_directory(folder)) {
      EXPECT_EQ(temporaries(folder), std::vector<std::string>{});
    }
    if (std::filesystem::is_regular_file(file)) {
      // `is_regular_file` follows links, so in the symbolic link case the content read is the
      // target's "other"; every other case still holds "old".
      EXPECT_EQ(readFile(file), c.name == "file is a symbolic link" ? "other" : "old");
    }
  }
}

TEST(PrivateState, RefusalTextNamesThePath) {
  // The exact texts are pinned; the unreadable message carries the given path at its end.
  EXPECT_STREQ(LeaseError::unreadable("/x/leases.json").what(), "予約のファイルを読めません: /x/leases.json");
  EXPECT_STREQ(LeaseError::lockTimeout().what(), "予約のロックが取れません（ほかの処理が使用中）");
}

// A missing folder or file reads as `nullopt`, an empty file as an empty string, and `write` will
// not create the folder; `prepareDirectory` must come first.
TEST(PrivateState, MissingEmptyAndPresentFiles) {
  TempDir root;
  const std::string folder = root / "state";
  EXPECT_EQ(PrivateState::read(folder + "/state.json", true), std::nullopt) << "missing folder";
  EXPECT_EQ(leaseErrorOf([&] { PrivateState::write("x", folder + "/state.json"); }),
            LeaseError::unreadable(folder + "/state.json"))
      << "write needs a prepared folder";
  EXPECT_FALSE(exists(folder));

  PrivateState::prepareDirectory(folder);
  EXPECT_EQ(PrivateState::read(folder + "/state.json", true), std::nullopt) << "missing file";
  writeFile(folder + "/state.json", "", 0600);
  EXPECT_EQ(PrivateState::read(folder + "/state.json", true), std::optional<std::string>(""));

  std::string bytes(200'000, 'z');
  // A leading NUL in 200,000 bytes checks that contents are handled by length, not as a C string.
  bytes[0] = '\0';
  PrivateState::write(bytes, folder + "/state.json");
  EXPECT_EQ(PrivateState::read(folder + "/state.json", false), bytes);
  EXPECT_EQ(fileMode(folder + "/state.json"), 0600);
  EXPECT_EQ(linkCount(folder + "/state.json"), 1u);
  EXPECT_EQ(temporaries(folder), std::vector<std::string>{});
}

// A new state folder and file get their private modes whatever the process's
// mask: 0377 would leave a file created 0600 at 0400 and a folder at 0400.
TEST(PrivateState, NewFolderAndFileArePrivateUnderAMaskWithoutOwnerBits) {
  TempDir root;
  const std::string folder = root / "state";
  const mode_t previous = ::umask(0377);
  bool written = true;
  try {
    PrivateState::prepareDirectory(folder);
    PrivateState::write("new", folder + "/state.json");
  } catch (...) {
    // Every exception is caught so the umask is restored before the assertion; otherwise a throw
    // would leave 0377 in force for later tests.
    written = false;
  }
  ::umask(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(fileMode(folder), 0700);
  EXPECT_EQ(fileMode(folder + "/state.json"), 0600);
  EXPECT_EQ(PrivateState::read(folder + "/state.json", true), std::optional<std::string>("new"));
}

// Only enforcing calls correct modes: 0644, 04600 and 0777 all become 0600 for the file and 0755
// becomes 0700 for the folder, while an unenforced read leaves both as found, including the 04
// bit.
TEST(PrivateState, ModesAreCorrectedOnlyWhenEnforced) {
  struct Case {
    std::string name;
    std::function<void(const std::string &)> call;
    int fileMode, folderMode;
  };
  const std::vector<Case> cases = {
      {"read without enforcement", [](const std::string &f) { PrivateState::read(f, false); }, 0644, 0755},
      {"enforcing read", [](const std::string &f) { PrivateState::read(f, true); }, 0600, 0700},
      {"write", [](const std::string &f) { PrivateState::write("new", f); }, 0600, 0700},
  };
  for (int start : {0644, 04600, 0777}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name + " from " + std::to_string(start));
      TempDir root;
      const std::string folder = root / "state";
      ::mkdir(folder.c_str(), 0755);
      ::chmod(folder.c_str(), 0755);
      // The folder is set to 0755 by `chmod` as well, because `mkdir`'s mode passes through the
      // umask.
      writeFile(folder + "/state.json", "old", start);
      c.call(folder + "/state.json");
      EXPECT_EQ(fileMode(folder + "/state.json"), c.name == "read without enforcement" ? start : c.fileMode);
      EXPECT_EQ(fileMode(folder), c.folderMode);
    }
  }
}

TEST(PrivateState, PrepareDirectoryMakesOnlyTheLastFolderPrivate) {
  TempDir root;
  const std::string folder = root / "a/b/state";
  PrivateState::prepareDirectory(folder);
  EXPECT_EQ(fileMode(folder), 0700);
  // Intermediate folders get the usual 0777 less the umask, e.g. 0755 under umask 022; only
  // "state" is forced to 0700.
  EXPECT_EQ(
      fileMode(root / "a/b"), 0777 & ~[] {
        // The umask can only be read by setting it, so it is set to 0 and put straight back.
        mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<int>(mask);
      }());

  ::chmod(folder.c_str(), 0755);
  PrivateState::prepareDirectory(folder); // an existing folder is corrected, not refused
  EXPECT_EQ(fileMode(folder), 0700);

  writeFile(root / "plain", "x", 0600);
  EXPECT_EQ(leaseErrorOf([&] { PrivateState::prepareDirectory(root / "plain"); }),
            LeaseError::unreadable(root / "plain"));
  // A link is never followed, however many slashes end its name (the kernel
  // follows one named with a trailing "/"), and the error keeps the name as
  // given. A real folder named that way is fine.
  std::filesystem::create_directory_symlink(folder, root / "link");
  ::chmod(folder.c_str(), 0755);
  // For each suffix the link is refused with the name as written and its target's mode stays 0755,
  // while the real folder with the same suffix is accepted and corrected to 0700.
  for (const char *slashes : {"", "/", "//"}) {
    const std::string link = root / "link" + slashes;
    SCOPED_TRACE(link);
    EXPECT_EQ(leaseErrorOf([&] { PrivateState::prepareDirectory(link); }), LeaseError::unreadable(link));
    EXPECT_EQ(fileMode(folder), 0755);
    EXPECT_EQ(leaseErrorOf([&] { PrivateState::prepareDirectory(folder + slashes); }), std::nullopt);
    EXPECT_EQ(fileMode(folder), 0700);
    ::chmod(folder.c_str(), 0755);
  }
}

// A writer thread alternates two versions while this thread reads; each read must equal one whole
// version, and their lengths (100,000 and 100,001) differ so a truncated or mixed read cannot
// match.
TEST(PrivateState, ConcurrentReaderSeesOnlyWholeVersions) {
  TempDir root;
  const std::string folder = root / "state";
  const std::string file = folder + "/leases.json";
  PrivateState::prepareDirectory(folder);
  const std::string versionA(100'000, 'a');
  const std::string versionB = std::string(50'000, 'b') + std::string(50'001, 'B');
  PrivateState::write(versionA, file);

  // Both sides keep going until each has done enough, however the machine
  // schedules them.
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      PrivateState::write(i % 2 ? versionA : versionB, file);
      ++writes;
    }
  });
  int reads = 0, torn = 0;
  auto start = Clock::now();
  // Stops once both counts are met or `hangGuard` has passed; a writer held back past the deadline
  // then shows up in the check on `writes`.
  while ((reads < 300 || writes < 100) && Clock::now() - start < hangGuard) {
    std::optional<std::string> bytes;
    try {
      bytes = PrivateState::read(file, true);
    } catch (const LeaseError &error) {
      ADD_FAILURE() << error.what() << " after " << reads << " reads";
      break;
    }
    ++reads;
    // The file exists before the writer starts, so a missing result counts as torn just like a
    // mixed one.
    if (!bytes || (*bytes != versionA && *bytes != versionB))
      ++torn;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_GE(writes.load(), 100);
  EXPECT_EQ(temporaries(folder), std::vector<std::string>{});
}

// `root` is declared before `lock`, so it is constructed first and `lock` can be built from it.
class FileLock : public ::testing::Test {
protected:
  TempDir root;
  std::string lock = root / "lock";
};

// The second argument is the wait in seconds; the body's return value comes back through
// `withFileLock`.
TEST_F(FileLock, ReturnsTheBodysResultAndExcludesNestedCalls) {
  EXPECT_EQ(withFileLock(lock, 1, true, [] { return std::string("value"); }), "value");

  // Each call opens its own descriptor, so a nested call on the same file
  // waits out its time-out like a second process would.
  auto inner = withFileLock(lock, 1, true,
                            [&] { return leaseErrorOf([&] { withFileLock(lock, 0.2, true, [] {}); }); });
  // The inner call's time-out error is returned by the outer body and passed through by the outer
  // `withFileLock`.
  EXPECT_EQ(inner, LeaseError::lockTimeout());
}

TEST_F(FileLock, HeldByAnotherProcessTimesOutThenLetsTheWaiterInAfterRelease) {
  // The holder's shell creates "ready" once `flock` holds the lock, then keeps it until "go"
  // appears.
  const std::string ready = root / "ready", go = root / "go";
  Background holder({"/usr/bin/flock", "-o", lock, "/bin/sh", "-c",
                     "touch '" + ready + "'; while [ ! -e '" + go + "' ]; do sleep 0.01; done"});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(eventually([&] { return exists(ready); }));

  // Gives up when its time-out has passed, not before; the holder keeps the
  // lock until told, so waiting for it would hang.
  {
    const HangGuard guard("a lock wait with a time-out of 0.3 s");
    auto start = Clock::now();
    EXPECT_EQ(leaseErrorOf([&] { withFileLock(lock, 0.3, true, [] {}); }), LeaseError::lockTimeout());
    // At least 0.3 s must have passed, so a call that gave up early would fail here.
    EXPECT_GE(secondsSince(start), 0.3);
  }

  // A waiter stays out while the lock is held and gets in once it is let go.
  std::atomic<bool> entered{false};
  std::optional<LeaseError> waiterError;
  // The waiter's time-out is as long as `hangGuard`, so in practice it waits for the release.
  std::thread waiter([&] {
    waiterError = leaseErrorOf(
        [&] { withFileLock(lock, static_cast<double>(hangGuard.count()), true, [&] { entered = true; }); });
  });
  // After 300 ms the waiter should still be blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(entered.load());
  writeFile(go, "", 0600);
  // Reaping the holder ensures the shell has exited and the lock is free before the waiter is
  // joined.
  holder.wait();
  waiter.join();
  EXPECT_EQ(waiterError, std::nullopt);
  EXPECT_TRUE(entered.load());
}

TEST_F(FileLock, ThrowingBodyReleasesTheLock) {
  // The body's exception propagates unchanged, and the lock must be released on the way out.
  EXPECT_THROW(withFileLock(lock, 1, true, [] { throw std::runtime_error("body failed"); }),
               std::runtime_error);
  // Free at once (no wait allowed), for this process and for another one.
  EXPECT_NO_THROW(withFileLock(lock, 0, true, [] {}));
  // `flock -n` fails at once if the lock is held, so exit status 0 shows another process can take
  // it.
  EXPECT_EQ(runProcess({"/usr/bin/flock", "-n", lock, "true"}).status, 0);
}

TEST_F(FileLock, LockFileModes) {
  struct Case {
    std::string name;
    std::optional<int> existing; // mode of a lock file already there
    bool privateState;
    mode_t mask;
    int expected;
  };
  // A private lock file ends at 0600 whatever the mask or its earlier mode; a new shared one takes
  // 0666 less the mask (022 gives 0644, 077 gives 0600), and an existing shared one keeps its
  // mode.
  const std::vector<Case> cases = {
      // A mask that strips the owner's own bits: only the correction gives 0600.
      {"new, private, mask without owner bits", std::nullopt, true, 0377, 0600},
      {"new, shared, usual mask", std::nullopt, false, 022, 0644},
      {"new, shared, strict mask", std::nullopt, false, 077, 0600},
      {"existing 0644, private", 0644, true, 022, 0600},
      {"existing 0640, shared", 0640, false, 022, 0640},
      {"existing 0666, shared", 0666, false, 022, 0666},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir / "lock";
    if (c.existing)
      writeFile(file, "contents stay", *c.existing);
    // The mask applies only to the `withFileLock` call; the previous one is restored before
    // checking.
    mode_t previous = ::umask(c.mask);
    withFileLock(file, 1, c.privateState, [] {});
    ::umask(previous);
    EXPECT_EQ(fileMode(file), c.expected);
    if (c.existing) {
      EXPECT_EQ(readFile(file), "contents stay");
    }
  }
}

// Each refused lock file must throw the unreadable error for its path without running the body; a
// missing parent folder is refused, not created.
TEST_F(FileLock, RefusesALockFileThatIsNotPrivate) {
  struct Case {
    std::string name;
    std::function<void(const std::string &)> arrange;
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [](const std::string &f) {
         writeFile(f + "-target", "", 0600);
         std::filesystem::create_symlink(f + "-target", f);
       }},
      {"hard link",
       [](const std::string &f) {
         writeFile(f, "", 0600);
         std::filesystem::create_hard_link(f, f + "-second");
       }},
      {"named pipe", [](const std::string &f) { ::mkfifo(f.c_str(), 0600); }},
      {"folder", [](const std::string &f) { ::mkdir(f.c_str(), 0700); }},
      {"missing folder", [](const std::string &) {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string file = c.name == "missing folder" ? dir / "gone/lock" : dir / "lock";
    c.arrange(file);
    bool ran = false;
    {
      const HangGuard guard(c.name);
      EXPECT_EQ(leaseErrorOf([&] { withFileLock(file, 1, false, [&] { ran = true; }); }),
                LeaseError::unreadable(file));
    }
    EXPECT_FALSE(ran);
  }
  // A lock file owned by another user is refused only when it is checked as private; this case
  // needs root to `chown`.
  if (::geteuid() == 0) {
    writeFile(lock, "", 0600);
    ASSERT_EQ(::chown(lock.c_str(), otherUser, otherUser), 0);
    EXPECT_EQ(leaseErrorOf([&] { withFileLock(lock, 1, true, [] {}); }), LeaseError::unreadable(lock));
  } else {
    std::cout << "skipped the other owner's lock file: changing a file's owner needs root\n";
  }
}
