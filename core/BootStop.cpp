#include "core/BootStop.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Shell.hpp"
#include "core/Simulators.hpp"
#include "core/Tools.hpp"

namespace korvel::Devices {

namespace {

constexpr double bootTimeout = 300;
constexpr double stopTimeout = 30;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The simulator entry for name, when it is still exactly the one shown (same
// udid, not ambiguous) and the list can be read at all.
std::optional<SimDevice> currentSimulator(const std::string &name, const std::optional<std::string> &udid) {
  if (!udid || !isUUID(*udid))
    return std::nullopt;
  auto list = simulators();
  if (!list)
    return std::nullopt;
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const SimDevice &d) { return sameDeviceName(d.name, name); });
  if (it == list->end() || it->udid != *udid || it->isAmbiguous)
    return std::nullopt;
  return *it;
}

bool simctl(const std::vector<std::string> &arguments, double timeout) {
  std::vector<std::string> full = {"simctl"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  auto result = Shell::runAllowingFailure(Tools::paths().xcrun, full, timeout, Shell::xcodeEnvironment());
  return result && result->status == 0;
}

void closeFrom(int lowest) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0)
    return;
#endif
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = lowest; fd < (limit > 0 ? limit : 65536); ++fd)
    ::close(fd);
}

// fd, or a close-on-exec duplicate of it at 3 or above (fd is then closed).
int aboveStdio(int fd) {
  if (fd < 0 || fd > STDERR_FILENO)
    return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

// Writes errno to fd and leaves; only async-signal-safe calls.
[[noreturn]] void reportAndExit(int fd) {
  int error = errno;
  [[maybe_unused]] auto ignored = ::write(fd, &error, sizeof error);
  ::_exit(127);
}

// Starts the program in a session of its own, with stdout and stderr on the
// null device and no descriptor of ours beyond stdin, then reaps the
// intermediate child at once. The emulator outlives us and is never waited
// for, so it must not hold a lock or pipe descriptor that a later lock pass
// or tool run would wait on. True when the program was executed.
bool launchDetached(const std::string &path, const std::vector<std::string> &arguments,
                    const Shell::Environment &environment) {
  // Everything the children need is built before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argStrings = {path};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  argv.reserve(argStrings.size() + 1);
  for (auto &a : argStrings)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  envStrings.reserve(environment.size());
  for (const auto &[key, value] : environment)
    envStrings.emplace_back(key).append(1, '=').append(value);
  std::vector<char *> envp;
  envp.reserve(envStrings.size() + 1);
  for (auto &e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  // Our descriptors are moved above 2 so that setting up the child's stdout
  // and stderr can never overwrite them, even when the caller's are closed.
  int devNull = aboveStdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull < 0)
    return false;
  // Closed on a successful exec; carries errno back on failure.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(devNull);
    return false;
  }
  report[0] = aboveStdio(report[0]);
  report[1] = aboveStdio(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    for (int fd : {devNull, report[0], report[1]})
      if (fd >= 0)
        ::close(fd);
    return false;
  }

  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(report[0]);
    if (::setsid() < 0)
      reportAndExit(report[1]);
    pid_t child = ::fork();
    if (child < 0)
      reportAndExit(report[1]);
    if (child > 0)
      ::_exit(0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, nullptr);
    if (::dup2(devNull, STDOUT_FILENO) < 0 || ::dup2(devNull, STDERR_FILENO) < 0)
      reportAndExit(report[1]);
    // Keep 0-2 and the report pipe (close-on-exec); drop everything else.
    const int keep = report[1];
    for (int fd = STDERR_FILENO + 1; fd < keep; ++fd)
      ::close(fd);
    closeFrom(keep + 1);
    ::execve(argv[0], argv.data(), envp.data());
    reportAndExit(keep);
  }
  ::close(devNull);
  ::close(report[1]);
  if (middle < 0) {
    ::close(report[0]);
    return false;
  }

  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool bootSimulator(const std::string &name, const std::optional<std::string> &udid) {
  auto device = currentSimulator(name, udid);
  if (!device || !device->isShutdown)
    return false;
  return simctl({"bootstatus", *udid, "-b"}, bootTimeout);
}

bool stopSimulator(const std::string &name, const std::optional<std::string> &udid) {
  auto device = currentSimulator(name, udid);
  if (!device || !device->booted)
    return false;
  return simctl({"shutdown", *udid}, stopTimeout);
}

bool bootEmulator(const std::string &name) {
  const AndroidPaths paths;
  auto inventory = androidInventory(paths, false);
  if (!inventory)
    return false;
  auto it = std::find_if(inventory->begin(), inventory->end(),
                         [&](const AndroidDevice &d) { return sameDeviceName(d.avd, name); });
  if (it == inventory->end() || it->booted)
    return false;
  // The emulator finds the AVD by its own spelling of the name.
  return launchDetached(paths.emulator(), {"-avd", it->avd}, paths.emulatorEnvironment());
}

bool stopEmulator(const std::string &name, const std::optional<AndroidEndpoint> &endpoint) {
  if (!endpoint)
    return false;
  const AndroidPaths paths;
  // Only the very emulator that was shown, and only when no other one answers
  // to the same name: a restarted emulator has a new transport id.
  std::set<AndroidEndpoint> answering;
  for (const auto &[avd, endpoints] : runningAndroidEndpoints(paths))
    if (sameDeviceName(avd, name))
      answering.insert(endpoints.begin(), endpoints.end());
  if (answering != std::set<AndroidEndpoint>{*endpoint})
    return false;
  std::vector<std::string> arguments(localADB.begin(), localADB.end());
  arguments.insert(arguments.end(), {"-s", endpoint->serial, "emu", "kill"});
  auto result = Shell::runAllowingFailure(paths.adb(), arguments, stopTimeout, Shell::localEnvironment());
  return result && result->status == 0;
}

} // namespace

bool isUUID(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHexDigit(text[i]))
      return false;
  }
  return true;
}

bool boot(DeviceKind kind, const std::string &name, const std::optional<std::string> &udid) {
  switch (kind) {
  case DeviceKind::ios:
    return bootSimulator(name, udid);
  case DeviceKind::android:
    return bootEmulator(name);
  }
  return false;
}

bool stop(DeviceKind kind, const std::string &name, const std::optional<std::string> &udid,
          const std::optional<AndroidEndpoint> &androidEndpoint) {
  switch (kind) {
  case DeviceKind::ios:
    return stopSimulator(name, udid);
  case DeviceKind::android:
    return stopEmulator(name, androidEndpoint);
  }
  return false;
}

} // namespace korvel::Devices
