#pragma once
// Shared fixtures for the test binaries: private temporary folders, scoped
// environment changes, small file helpers and a child-process runner for
// end-to-end and multi-process tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::test {

// How long a test waits for something that must happen before it calls the
// wait a hang. It never measures speed: it is far beyond what the slowest
// (sanitizer) build on a loaded two-core machine needs, and below ctest's
// time-out of a test, so a hang fails with a message of its own.
inline constexpr std::chrono::seconds hangGuard{60};

// Looks at done() every few milliseconds until it holds or hangGuard has
// passed; gives done()'s last answer.
bool eventually(const std::function<bool()> &done);

// For calls that must never block (on a named pipe, say): ends the test
// program with a message naming what hung when the guard's scope has not
// finished within hangGuard, rather than stalling until an outer time-out.
class HangGuard {
public:
  explicit HangGuard(std::string what);
  ~HangGuard();
  HangGuard(const HangGuard &) = delete;
  HangGuard &operator=(const HangGuard &) = delete;

private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread watcher_;
};

// A fresh mkdtemp folder, removed with everything below it on destruction.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) one environment variable; restores it on
// destruction.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string> &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points KORVEL_SUPPORT_DIR and HOME at fresh folders for one test.
class StateFixture {
public:
  StateFixture();
  const std::string &stateDir() const { return stateDir_; }
  const std::string &home() const { return home_.path(); }
  std::string root() const { return root_.path(); }

private:
  TempDir root_;
  TempDir home_;
  std::string stateDir_;
  ScopedEnv supportEnv_;
  ScopedEnv homeEnv_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes, int mode = 0644);
bool exists(const std::string &path);
// mode & 07777 of path (lstat).
int fileMode(const std::string &path);
// Names in folder, "." and ".." left out, sorted.
std::vector<std::string> listDir(const std::string &folder);

struct ProcessResult {
  int status = -1; // exit status; 128 + signal for a killed child
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string cwd;                                    // empty: inherit
  std::optional<std::map<std::string, std::string>> env; // absent: inherit
  std::string input;                                  // written to stdin
  double timeoutSeconds = static_cast<double>(hangGuard.count());
};

// Runs argv[0] (a path) with argv, waits, and captures stdout and stderr.
// A child still running at the time-out is killed (by its id) and reported
// with status -1.
ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

// The current environment as a map, for building a child's environment.
std::map<std::string, std::string> currentEnvironment();

// Runs a shell command line with /bin/sh -c; fails the test on non-zero
// status. For fixture setup only (git init, worktree add, ...).
std::string sh(const std::string &command);

} // namespace korvel::test
