// The per-user guard of the menu-bar application, across real processes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SingleInstance.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Outcome = app::SingleInstance::Outcome;

namespace {

std::string privateFolder(const TempDir &root, const std::string &name) {
  const std::string path = root / name;
  ::mkdir(path.c_str(), 0700);
  ::chmod(path.c_str(), 0700);
  return path;
}

// A child process that takes the guard in folder, reports whether it got it
// through a pipe, and then waits to be killed.
struct Holder {
  pid_t pid = -1;
  bool acquired = false;

  explicit Holder(const std::string &folder) {
    int ends[2];
    if (::pipe(ends) != 0)
      return;
    pid = ::fork();
    if (pid == 0) {
      ::close(ends[0]);
      app::SingleInstance guard(folder);
      const char got = guard.outcome() == Outcome::acquired ? 'y' : 'n';
      (void)!::write(ends[1], &got, 1);
      for (;;)
        ::pause();
    }
    ::close(ends[1]);
    char got = 0;
    acquired = ::read(ends[0], &got, 1) == 1 && got == 'y';
    ::close(ends[0]);
  }
  void kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  ~Holder() { kill(); }
};

} // namespace

TEST(SingleInstance, RefusesASecondHolderUntilTheFirstIsKilled) {
  TempDir root;
  const std::string folder = privateFolder(root, "run");
  Holder first(folder);
  ASSERT_TRUE(first.acquired);
  {
    app::SingleInstance second(folder);
    EXPECT_EQ(second.outcome(), Outcome::heldElsewhere);
  }
  first.kill(); // SIGKILL: no clean-up of any kind
  app::SingleInstance third(folder);
  EXPECT_EQ(third.outcome(), Outcome::acquired);
  // And now the guard is ours: a new process is refused.
  Holder fourth(folder);
  EXPECT_FALSE(fourth.acquired);
}

TEST(SingleInstance, UsesOnlyAPrivateFolderOfThisUser) {
  TempDir root;
  const std::string open = root / "open";
  ::mkdir(open.c_str(), 0755);
  ::chmod(open.c_str(), 0755);
  const std::string target = privateFolder(root, "target");
  const std::string link = root / "link";
  std::filesystem::create_directory_symlink(target, link);

  EXPECT_EQ(app::SingleInstance(open).outcome(), Outcome::unavailable);
  EXPECT_EQ(app::SingleInstance(link).outcome(), Outcome::unavailable);
  EXPECT_EQ(app::SingleInstance(root / "missing").outcome(), Outcome::unavailable);
  EXPECT_EQ(app::SingleInstance("relative").outcome(), Outcome::unavailable);

  // A link planted where the lock file goes is not followed.
  const std::string planted = privateFolder(root, "planted");
  std::filesystem::create_symlink(root / "elsewhere", planted + "/korvel-desktop.lock");
  EXPECT_EQ(app::SingleInstance(planted).outcome(), Outcome::unavailable);
  EXPECT_FALSE(exists(root / "elsewhere"));

  if (::geteuid() == 0) {
    // Root can show that a folder of another user is refused even with the right mode.
    const std::string foreign = privateFolder(root, "foreign");
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_EQ(app::SingleInstance(foreign).outcome(), Outcome::unavailable);
  }
}

TEST(SingleInstance, LockFolderIsTheRuntimeFolderOnlyWhenPrivate) {
  TempDir root;
  const std::string runtime = privateFolder(root, "runtime");
  const std::string temporary = privateFolder(root, "tmp");
  ScopedEnv tmpdir("TMPDIR", temporary);
  const std::string fallback = temporary + "/korvel-" + std::to_string(::geteuid());
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(app::SingleInstance::lockFolder(), runtime);
  }
  ::chmod(runtime.c_str(), 0755);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(app::SingleInstance::lockFolder(), fallback);
    EXPECT_EQ(fileMode(fallback), 0700);
    EXPECT_EQ(app::SingleInstance(fallback).outcome(), Outcome::acquired);
  }
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(app::SingleInstance::lockFolder(), fallback);
  }
}
