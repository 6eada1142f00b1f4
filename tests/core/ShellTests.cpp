#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/Shell.hpp"
#include "core/Tools.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

// Writes an executable /bin/sh script. Every script first records its own pid
// beside itself, so a test can check afterwards that it was reaped.
std::string script(const TempDir &dir, const std::string &name, const std::string &body, int mode = 0755) {
  std::string path = dir / name;
  writeFile(path, "#!/bin/sh\necho $$ > \"$0.pid\"\n" + body + "\n", mode);
  return path;
}

std::optional<pid_t> recordedPid(const std::string &scriptPath) {
  std::ifstream in(scriptPath + ".pid");
  pid_t pid = 0;
  if (in >> pid)
    return pid;
  return std::nullopt;
}

// A zombie is a child of ours that has ended but was never waited for.
bool isOurZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  try {
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure &) {
    return false; // reaped between opening and reading: gone
  }
  auto close = stat.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return state == 'Z' && parent == ::getpid();
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

TEST(Shell, RunnerOutcomes) {
  TempDir dir;
  // Past the hang guard: the time-out of runs that must end with their child,
  // and the life of children the runner must not wait for. A runner that
  // waited for either comes back too late for the guard below, however fast
  // the machine.
  const double pastTheGuard = 1.5 * static_cast<double>(hangGuard.count());
  const std::string held = "sleep " + std::to_string(static_cast<int>(pastTheGuard));
  struct Case {
    std::string name;
    std::string program; // path to run
    double timeout;
    std::optional<Shell::Result> expected;
    double minSeconds; // what the runner has to wait at least
  };
  const std::string megabytes(3'000'000, '\0');
  const std::vector<Case> cases = {
      {"silent success", script(dir, "silent", "exit 0"), pastTheGuard, Shell::Result{0, ""}, 0},
      {"text and failure", script(dir, "fails", "printf 'some text\\n'; exit 3"), pastTheGuard,
       Shell::Result{3, "some text\n"}, 0},
      {"ended by a signal", script(dir, "killed", "printf x; kill -KILL $$"), pastTheGuard,
       Shell::Result{SIGKILL, "x"}, 0},
      {"missing program", dir / "does-not-exist", pastTheGuard, std::nullopt, 0},
      {"not executable", script(dir, "plain", "exit 0", 0644), pastTheGuard, std::nullopt, 0},
      {"invalid UTF-8", script(dir, "bytes", "printf '\\377ok\\342\\202x'"), pastTheGuard,
       Shell::Result{0, fffd + "ok" + fffd + "x"}, 0},
      {"more than a pipe buffer", script(dir, "large", "head -c 3000000 /dev/zero"), pastTheGuard,
       Shell::Result{0, megabytes}, 0},
      {"outlives its time-out",
       script(dir, "slow",
              "trap 'echo term > \"$0.term\"; kill $pid; exit 0' TERM\n" + held + " & pid=$!\nwait $pid"),
       0.5, std::nullopt, 0.5},
      // Ends only when the test kills what it waits for (its pid in ".held").
      {"ignores SIGTERM",
       script(dir, "stubborn", "trap '' TERM\n" + held + " & echo $! > \"$0.held\"\nwait $!"), 0.3,
       std::nullopt, 2.2},
      {"leaves a process holding stdout",
       script(dir, "holder", held + " & echo $! > \"$0.held\"\necho started; exit 0"), pastTheGuard,
       std::nullopt, 1.9},
  };

  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto start = Clock::now();
    auto result = Shell::runAllowingFailure(c.program, {}, c.timeout);
    double elapsed = secondsSince(start);
    EXPECT_EQ(result, c.expected);
    EXPECT_GE(elapsed, c.minSeconds);
    EXPECT_LT(elapsed, static_cast<double>(hangGuard.count()));

    // Only a status of 0 passes through run().
    if (c.expected && c.expected->status != 0) {
      EXPECT_EQ(Shell::run(c.program, {}, c.timeout), std::nullopt);
    }

    std::ifstream heldPid(c.program + ".held");
    pid_t sleeper = 0;
    if (heldPid >> sleeper && sleeper > 0)
      ::kill(sleeper, SIGKILL);

    if (auto pid = recordedPid(c.program)) {
      // Reaped: at once, or for the one that ignores SIGTERM, in the
      // background once it ends.
      EXPECT_TRUE(eventually([&] { return !isOurZombie(*pid) && !processExists(*pid); })) << "still running";
    }
  }
  EXPECT_TRUE(exists(dir / "slow.term")) << "the slow child was sent SIGTERM";
}

TEST(Shell, RunAndGitGiveOutputOnlyOnSuccess) {
  TempDir dir;
  EXPECT_EQ(Shell::run(script(dir, "empty", "exit 0"), {}, 10), std::optional<std::string>(""));
  EXPECT_EQ(Shell::run(script(dir, "args", "printf '[%s]' \"$@\""), {"a b", "", "c"}, 10),
            std::optional<std::string>("[a b][][c]"));

  // git always gets --no-pager first and the local environment.
  std::string fakeGit = script(dir, "git", "printf '%s\\n' \"$@\" \"PATH=$PATH\"\n[ \"$2\" != fail ]");
  ToolPaths paths;
  paths.git = fakeGit;
  Tools::ScopedOverride override(paths);
  ScopedEnv path("PATH", "/nowhere");
  EXPECT_EQ(Shell::git({"-C", "/some where", "rev-parse"}, 10),
            std::optional<std::string>("--no-pager\n-C\n/some where\nrev-parse\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n"));
  EXPECT_EQ(Shell::git({"fail"}, 10), std::nullopt);
}

TEST(Shell, RealGitFindsTheWorktreeRoot) {
  StateFixture state;
  TempDir repo;
  sh("git init -q '" + repo.path() + "'");
  std::filesystem::create_directories(repo / "sub/dir");
  EXPECT_EQ(Shell::git({"-C", repo / "sub/dir", "rev-parse", "--show-toplevel"}, 30),
            std::optional<std::string>(repo.path() + "\n"));
  EXPECT_EQ(Shell::git({"-C", state.home(), "rev-parse", "--show-toplevel"}, 30), std::nullopt);
}

TEST(Shell, EnvironmentsPassOnlyTheNamedVariables) {
  StateFixture state;
  ScopedEnv path("PATH", "/bogus/bin");
  ScopedEnv tmp("TMPDIR", "");
  ScopedEnv lang("LANG", "ja_JP.UTF-8");
  ScopedEnv all("LC_ALL", std::nullopt);
  ScopedEnv ctype("LC_CTYPE", "UTF-8");
  ScopedEnv other("KORVEL_UNRELATED", "leak");
  ScopedEnv android("ANDROID_HOME", "/sdk");

  const Shell::Environment local = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                                    {"HOME", state.home()},
                                    {"TMPDIR", ""},
                                    {"LANG", "ja_JP.UTF-8"},
                                    {"LC_CTYPE", "UTF-8"}};
  EXPECT_EQ(Shell::localEnvironment(), local);

  struct Case {
    std::optional<std::string> developerDir;
    bool passed;
  };
  for (const Case &c : {Case{std::nullopt, false}, Case{"", false}, Case{"Applications/Xcode.app", false},
                        Case{"/Applications/Xcode.app/Contents/Developer", true}}) {
    ScopedEnv developer("DEVELOPER_DIR", c.developerDir);
    Shell::Environment expected = local;
    if (c.passed)
      expected["DEVELOPER_DIR"] = *c.developerDir;
    EXPECT_EQ(Shell::xcodeEnvironment(), expected) << c.developerDir.value_or("(unset)");
    EXPECT_EQ(Shell::localEnvironment(), local);
  }

  // What the child really sees: exactly the local environment by default,
  // exactly the given one otherwise.
  auto seen = [](const std::optional<Shell::Environment> &environment) {
    auto out = Shell::run("/usr/bin/env", {}, 10, environment);
    std::set<std::string> lines;
    std::istringstream in(out.value_or("(failed)"));
    for (std::string line; std::getline(in, line);)
      lines.insert(line);
    return lines;
  };
  std::set<std::string> expectedLines;
  for (const auto &[name, value] : local)
    expectedLines.insert(name + "=" + value);
  EXPECT_EQ(seen(std::nullopt), expectedLines);
  EXPECT_EQ(seen(Shell::Environment{{"ONLY", "this"}}), (std::set<std::string>{"ONLY=this"}));
}

TEST(Shell, RefusesTextThatWouldBeCutShort) {
  EXPECT_EQ(Shell::run("/bin/echo", {std::string("a\0b", 3)}, 10), std::nullopt);
  EXPECT_EQ(Shell::run("/bin/echo", {}, 10, Shell::Environment{{"A=B", "c"}}), std::nullopt);
  EXPECT_EQ(Shell::run("/bin/echo", {"fine"}, 10), std::optional<std::string>("fine\n"));
}

TEST(Shell, ChildInheritsNoDescriptorButTheStandardThree) {
  // Make sure 0 is taken, so the descriptors below are not the child's stdin.
  if (::fcntl(0, F_GETFD) < 0) {
    ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
  }
  int leaky = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);

  // ls lists the descriptors of the shell, which opens none of its own.
  auto out = Shell::run("/bin/sh", {"-c", "ls /proc/$$/fd"}, 10);
  EXPECT_EQ(out, std::optional<std::string>("0\n1\n2\n"));

  ::close(leaky);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST(Shell, StderrGoesNowhereAndStdinIsInherited) {
  EXPECT_EQ(Shell::run("/bin/sh", {"-c", "echo noise >&2; echo out; ls -l /proc/$$/fd/2 | sed 's/.*-> //'"}, 10),
            std::optional<std::string>("out\n/dev/null\n"));

  // Our standard input, for the moment a pipe holding a line, is the child's.
  const int savedStdin = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "from the caller\n", 16), 16);
  ::close(ends[1]);
  ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
  ::close(ends[0]);
  auto out = Shell::run("/bin/sh", {"-c", "cat"}, 10);
  if (savedStdin >= 0) {
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
  } else {
    ::close(STDIN_FILENO);
  }
  EXPECT_EQ(out, std::optional<std::string>("from the caller\n"));
}

TEST(Shell, ConcurrentRunsKeepTheirOwnOutput) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 10; ++i) {
        std::string token = std::to_string(t) + "-" + std::to_string(i);
        auto out = Shell::run("/bin/sh", {"-c", "printf '%s' \"$1\"", "sh", token}, 10);
        if (out != token)
          ++wrong;
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(wrong.load(), 0);
}
