/*
 * Implements the helpers declared in TestSupport.hpp: a polling wait and a watchdog thread, both
 * bounded by hangGuard; temporary folders and environment overrides that undo themselves on
 * destruction; file helpers that throw on failure; and a posix_spawn runner that captures a
 * child's stdout and stderr. StateFixture is built from TempDir and ScopedEnv, and sh wraps
 * runProcess for fixture setup.
 */
#include "support/TestSupport.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// The process environment, passed unchanged to spawned children when no env is given and read by
// currentEnvironment.
extern char **environ;

namespace korvel::test {

bool eventually(const std::function<bool()> &done) {
  const auto deadline = std::chrono::steady_clock::now() + hangGuard;
  while (!done()) {
    // Past the deadline done() is asked once more, so a condition that became true during the last
    // sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline)
      return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

HangGuard::HangGuard(std::string what) : what_(std::move(what)) {
  // wait_for with a predicate returns false only when hangGuard passes with done_ still false;
  // _Exit then ends the process without running destructors, so a thread stuck in a blocking call
  // cannot hold up the exit.
  watcher_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    if (!finished_.wait_for(lock, hangGuard, [this] { return done_; })) {
      std::fprintf(stderr, "hang: %s did not finish within %lld s\n", what_.c_str(),
                   static_cast<long long>(hangGuard.count()));
      std::_Exit(EXIT_FAILURE);
    }
  });
}

HangGuard::~HangGuard() {
  {
    std::lock_guard lock(mutex_);
    // done_ is set under the lock before notifying, so the watcher's predicate cannot miss it;
    // join must finish before the members the watcher reads are destroyed.
    done_ = true;
  }
  finished_.notify_all();
  watcher_.join();
}

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  // TMPDIR is used only when it is absolute: TMPDIR=tmp gives /tmp/korvel-test-XXXXXX. mkdtemp
  // rewrites the Xs in place, hence the writable buffer.
  std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/korvel-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("mkdtemp failed");
  // Resolve symbolic links so paths compare equal to what git and realpath print.
  char *resolved = realpath(buffer.data(), nullptr);
  // When realpath fails, the unresolved mkdtemp path is kept.
  path_ = resolved ? resolved : buffer.data();
  std::free(resolved);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symbolic links are skipped so chmod never follows one out of the folder; 0700 lets
    // remove_all delete what read-only folders hold. The error_code overloads keep the destructor
    // from throwing.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value) : name_(std::move(name)) {
  // The old value is saved before the change; a variable that was unset is unset again on
  // destruction.
  if (const char *old = std::getenv(name_.c_str()))
    previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Members are built in declaration order, so both TempDirs exist before the ScopedEnvs read their
// paths, and on destruction HOME and KORVEL_SUPPORT_DIR are restored before the folders are
// removed.
StateFixture::StateFixture()
    : stateDir_(root_.path() + "/state"), supportEnv_("KORVEL_SUPPORT_DIR", root_.path() + "/state"),
      homeEnv_("HOME", home_.path()) {}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeFile(const std::string &path, const std::string &bytes, int mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // O_TRUNC replaces earlier content. The mode given to open applies only to a new file and is
  // reduced by the umask, so fchmod below sets it exactly on every file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may store fewer bytes than asked; the loop continues from where it stopped.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("short write to " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
}

bool exists(const std::string &path) {
  struct stat st {};
  // lstat, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

int fileMode(const std::string &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return -1;
  // A regular file with st_mode 0100755 gives 0755; the setuid, setgid and sticky bits are kept.
  return static_cast<int>(st.st_mode & 07777);
}

std::vector<std::string> listDir(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With the error_code overload, a missing folder yields an empty list instead of throwing.
  for (const auto &entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> env;
  for (char **entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    // Split at the first '=': "A=b=c" maps A to "b=c". Entries without '=' are dropped.
    auto eq = text.find('=');
    if (eq != std::string::npos)
      env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
  int outPipe[2], errPipe[2], inPipe[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 0, 1 and 2 gives the child
  // its copies without that flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  // envStrings owns the text that envp points into, so both must live until posix_spawn returns.
  std::vector<std::string> envStrings;
  std::vector<char *> envp;
  char **envArg = environ;
  if (options.env) {
    for (const auto &[k, v] : *options.env)
      envStrings.push_back(k + "=" + v);
    for (auto &s : envStrings)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  pid_t pid = -1;
  // posix_spawn does no PATH search, so argv[0] must be a path; at(0) throws on an empty argv.
  int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envArg);
  // The parent closes the child's ends at once, so a read sees end-of-file once the child's copies
  // are closed.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(inPipe[0]);
  ProcessResult result;
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(inPipe[1]);
    // A spawn failure keeps the default status of -1 and puts the reason in err.
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  // Feed stdin (small inputs only) and drain both pipes until they close.
  if (!options.input.empty()) {
    ssize_t ignored = ::write(inPipe[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  ::close(inPipe[1]);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool timedOut = false;
  while (open > 0) {
    // The poll timeout is recomputed on each pass: 59.5 s into a 60 s limit, poll waits at most
    // 500 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR)
      continue;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe is marked -1, which poll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto &fd : fds)
    if (fd.fd >= 0)
      ::close(fd.fd);
  // After a time-out the child is killed and then still reaped by waitpid below.
  if (timedOut)
    ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL reports 137 (128 + 9), except after a time-out, which reports -1.
  if (timedOut)
    result.status = -1;
  else if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

std::string sh(const std::string &command) {
  auto result = runProcess({"/bin/sh", "-c", command});
  // EXPECT, not ASSERT: the failure is recorded and the test goes on with whatever output was
  // captured.
  EXPECT_EQ(result.status, 0) << command << "\n" << result.err;
  return result.out;
}

} // namespace korvel::test
