#pragma once
// Shared fixtures for the test binaries: private temporary folders, scoped
// environment changes, small file helpers and a child-process runner for
// end-to-end and multi-process tests.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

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
  double timeoutSeconds = 60;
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
