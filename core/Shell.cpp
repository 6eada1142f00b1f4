#include "core/Shell.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/Tools.hpp"
#include "core/Utf8.hpp"

namespace korvel::Shell {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output may trail the child's exit, and how long a child that
// was sent SIGTERM is given to go.
constexpr auto graceAfterExit = std::chrono::seconds(2);

void copyIfSet(Environment &environment, const char *name) {
  if (const char *value = std::getenv(name))
    environment[name] = value;
}

// Milliseconds until the deadline for poll(), rounded up so that we never
// wake just before it and spin.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  constexpr decltype(left) hour = 60L * 60 * 1000;
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, hour));
}

// A descriptor number of 3 or more, so that placing it on 1 in the child is a
// real dup2 that clears close-on-exec, and closing from 3 upwards never hits
// the one we keep.
bool moveAboveStandardStreams(FileHandle &handle) {
  if (handle.fd() > STDERR_FILENO)
    return true;
  int moved = ::fcntl(handle.fd(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0)
    return false;
  handle = FileHandle(moved);
  return true;
}

bool containsNul(const std::string &text) { return text.find('\0') != std::string::npos; }

// Waits for a child whose end nobody is waiting for any more, so that it never
// stays behind as a zombie. Only this pid is waited for: other code of the
// process keeps its own children.
void reapInBackground(pid_t pid) noexcept {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays a zombie until we exit, which
    // beats blocking the caller on a process that may never end.
  }
}

// The child's end as poll() can see it. Falls back to short naps with
// WNOHANG where pidfd_open is not available.
int openPidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  // A pidfd is always close-on-exec.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0)
    return static_cast<int>(fd);
#else
  (void)pid;
#endif
  return -1;
}

class Child {
public:
  explicit Child(pid_t pid) : pid_(pid), pidFd_(openPidDescriptor(pid)) {}
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() {
    if (!status_)
      reapInBackground(pid_);
  }

  pid_t pid() const { return pid_; }
  int pollDescriptor() const { return status_ ? -1 : pidFd_.fd(); }
  bool needsNaps() const { return !status_ && !pidFd_; }
  const std::optional<int> &status() const { return status_; }

  // Collects the status when the child has ended; never blocks.
  bool tryReap() {
    if (status_)
      return true;
    int raw = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(pid_, &raw, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid_)
      return false;
    status_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : WEXITSTATUS(raw);
    pidFd_.reset();
    return true;
  }

private:
  pid_t pid_;
  FileHandle pidFd_;
  std::optional<int> status_;
};

// Drains the pipe into output until the pipe is closed, the child has ended
// (when untilExit), or the deadline passes. Gives whether the pipe is closed.
bool pump(FileHandle &pipe, std::string &output, Child &child, bool untilExit, Clock::time_point deadline) {
  for (;;) {
    if (untilExit && child.tryReap())
      return !pipe;
    if (!untilExit && !pipe)
      return true;
    if (Clock::now() >= deadline)
      return !pipe;

    pollfd fds[2];
    nfds_t count = 0;
    if (pipe)
      fds[count++] = {pipe.fd(), POLLIN, 0};
    int timeout = millisecondsUntil(deadline);
    if (untilExit) {
      if (child.pollDescriptor() >= 0)
        fds[count++] = {child.pollDescriptor(), POLLIN, 0};
      else if (child.needsNaps())
        timeout = std::min(timeout, 5);
    }
    if (::poll(fds, count, timeout) < 0 && errno != EINTR)
      return !pipe; // nothing sensible left to wait on
    if (pipe && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[65536];
      ssize_t got = ::read(pipe.fd(), buffer, sizeof buffer);
      if (got > 0)
        output.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        pipe.reset();
    }
  }
}

struct SpawnSettings {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSettings(const SpawnSettings &) = delete;
  SpawnSettings &operator=(const SpawnSettings &) = delete;
};

} // namespace

std::string decodeUtf8Lossy(std::string_view bytes) { return Utf8::decodeLossy(bytes); }

Environment localEnvironment() {
  Environment environment;
  environment["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
  environment["HOME"] = Paths::home();
  for (const char *name : {"TMPDIR", "LANG", "LC_ALL", "LC_CTYPE"})
    copyIfSet(environment, name);
  return environment;
}

Environment xcodeEnvironment() {
  Environment environment = localEnvironment();
  if (const char *value = std::getenv("DEVELOPER_DIR"); value && value[0] == '/')
    environment["DEVELOPER_DIR"] = value;
  return environment;
}

namespace {

// The runner itself; the output is left as the program wrote it.
std::optional<Result> runUndecoded(const std::string &path, const std::vector<std::string> &arguments,
                                   double timeout, const std::optional<Environment> &environment) {
  // A NUL byte would silently cut an argument short and run something else.
  if (containsNul(path) || std::any_of(arguments.begin(), arguments.end(), containsNul))
    return std::nullopt;
  std::vector<std::string> environmentLines;
  for (const auto &[name, value] : environment ? *environment : localEnvironment()) {
    if (name.empty() || name.find('=') != std::string::npos || containsNul(name) || containsNul(value))
      return std::nullopt;
    environmentLines.emplace_back(name).append(1, '=').append(value);
  }
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char *>(path.c_str()));
  for (const auto &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  envp.reserve(environmentLines.size() + 1);
  for (auto &line : environmentLines)
    envp.push_back(line.data());
  envp.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return std::nullopt;
  FileHandle readEnd(ends[0]);
  FileHandle writeEnd(ends[1]);
  if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd))
    return std::nullopt;

  SpawnSettings settings;
  // stdin and the working folder stay the caller's; every other descriptor
  // of ours is closed, so a lock or another run's pipe never outlives us in a
  // long-lived child.
  posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&settings.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  // A signal mask or an ignored SIGTERM of the calling thread must not make
  // the child deaf to the time-out's SIGTERM.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&settings.attributes, &none);
  posix_spawnattr_setsigdefault(&settings.attributes, &all);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv.data(), envp.data()) !=
      0)
    return std::nullopt;
  writeEnd.reset();

  Child child(pid);
  std::string output;
  if (!(timeout >= 0))
    timeout = 0;
  const auto limit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::min(timeout, 365.0 * 24 * 3600)));

  pump(readEnd, output, child, true, Clock::now() + limit);
  if (!child.status()) {
    // Out of time: ask once, give it a moment, and let a stubborn child be
    // reaped in the background (Child's destructor) whenever it goes.
    ::kill(pid, SIGTERM);
    pump(readEnd, output, child, true, Clock::now() + graceAfterExit);
    return std::nullopt;
  }
  // The child ended; a process it left behind may still hold the pipe open.
  if (!pump(readEnd, output, child, false, Clock::now() + graceAfterExit))
    return std::nullopt;
  return Result{*child.status(), std::move(output)};
}

std::vector<std::string> withoutPager(const std::vector<std::string> &arguments) {
  std::vector<std::string> all;
  all.reserve(arguments.size() + 1);
  all.emplace_back("--no-pager");
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

} // namespace

std::optional<Result> runAllowingFailure(const std::string &path, const std::vector<std::string> &arguments,
                                         double timeout, const std::optional<Environment> &environment) {
  auto result = runUndecoded(path, arguments, timeout, environment);
  if (result)
    result->output = Utf8::decodeLossy(result->output);
  return result;
}

std::optional<std::string> run(const std::string &path, const std::vector<std::string> &arguments,
                               double timeout, const std::optional<Environment> &environment) {
  auto result = runAllowingFailure(path, arguments, timeout, environment);
  if (!result || result->status != 0)
    return std::nullopt;
  return std::move(result->output);
}

std::optional<std::string> git(const std::vector<std::string> &arguments, double timeout) {
  return run(Tools::paths().git, withoutPager(arguments), timeout, localEnvironment());
}

std::optional<std::string> gitBytes(const std::vector<std::string> &arguments, double timeout) {
  auto result = runUndecoded(Tools::paths().git, withoutPager(arguments), timeout, localEnvironment());
  if (!result || result->status != 0)
    return std::nullopt;
  return std::move(result->output);
}

} // namespace korvel::Shell
