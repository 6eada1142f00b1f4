// Real processes against one lease store: the promise that no device is ever
// leased twice and no lease is lost holds across processes, not just threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"
#include "support/TestSupport.hpp"

// Declared so posix_spawn can hand each helper this test process's own environment.
extern char **environ;

using namespace korvel;
using namespace korvel::test;
using LeaseMap = SharedLeaseStore::LeaseMap;

namespace {

// A pipe whose ends sit above the low descriptors, so dup2 onto 3 and 4 in
// the child never clobbers the other end.
struct Pipe {
  // Both ends are -1 when closed, so closeRead and closeWrite can run more than once and the
  // destructor closes only what is still open.
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2");
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 64 and keeps close-on-exec on
    // the copy, so a child gets an end only through an explicit dup2 action, and dup2 clears the
    // flag on the target descriptor.
    read = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 64);
    write = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 64);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0)
      ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0)
      ::close(write);
    write = -1;
  }
};

// Runs KORVEL_LEASE_CLAIMER with args after it. Its stdout is stdoutFd when one is given,
// otherwise outFile, truncated and created with mode 0600. barrier becomes descriptor 3 and ready
// becomes 4, and -1 skips either one. The file actions are destroyed before a spawn failure is
// thrown.
pid_t spawnHelper(const std::vector<std::string> &args, const std::string &outFile, int barrier, int ready,
                  int stdoutFd = -1) {
  std::vector<std::string> argv = {KORVEL_LEASE_CLAIMER};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> raw;
  // The pointers point into argv's strings, which stay alive until posix_spawn returns.
  for (auto &arg : argv)
    raw.push_back(arg.data());
  raw.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (barrier >= 0)
    posix_spawn_file_actions_adddup2(&actions, barrier, 3);
  if (ready >= 0)
    posix_spawn_file_actions_adddup2(&actions, ready, 4);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("posix_spawn failed");
  return pid;
}

// Retries only on EINTR. A child ended by a signal maps to 128 plus the signal number, so SIGKILL
// (9) gives 137.
int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST(SharedLeasesProcesses, SixteenAgentsClaimFiveDevicesAtOnce) {
  StateFixture state;
  const int agents = 16;
  std::vector<std::string> owners;
  for (int i = 0; i < agents; ++i) {
    owners.push_back(state.root() + "/wt/agent-" + std::to_string(i));
    std::filesystem::create_directories(owners.back());
  }

  Pipe barrier, ready;
  std::vector<pid_t> pids;
  for (int i = 0; i < agents; ++i)
    pids.push_back(spawnHelper({"claim-next", state.stateDir(), owners[i]},
                               state.root() + "/out-" + std::to_string(i), barrier.read, ready.write));
  // The parent drops its copies of the ends it does not use. Without ready.closeWrite, the read
  // below would block forever if the helpers died instead of returning 0.
  barrier.closeRead();
  ready.closeWrite();
  // Every agent is ready once all have written their byte; closing the
  // barrier's write end then releases them together.
  int readyCount = 0;
  // One read can return the bytes of several helpers, so the counts are summed. A return of 0 or
  // less ends the loop early, and the EXPECT then reports how many were missing.
  char buffer[agents];
  while (readyCount < agents) {
    ssize_t got = ::read(ready.read, buffer, sizeof buffer);
    if (got <= 0)
      break;
    readyCount += static_cast<int>(got);
  }
  EXPECT_EQ(readyCount, agents);
  barrier.closeWrite();

  // emplace fails for a device that is already present, and that is how a double lease is
  // detected.
  std::map<std::string, std::string> winners; // device -> owner
  int refused = 0;
  for (int i = 0; i < agents; ++i) {
    int status = waitExit(pids[i]);
    std::string out = readFile(state.root() + "/out-" + std::to_string(i));
    if (status == 0) {
      ASSERT_FALSE(out.empty());
      // Drops the newline printed after the device name. The ASSERT above guarantees at least one
      // byte.
      std::string device = out.substr(0, out.size() - 1);
      EXPECT_TRUE(winners.emplace(device, owners[i]).second) << device << " leased twice";
    } else {
      // A losing helper must exit with 75 and print the Failure::noAvailableDevice text.
      EXPECT_EQ(status, 75) << out;
      EXPECT_EQ(out, "refused: 指定した種類に空いている共用端末がありません\n");
      ++refused;
    }
  }
  // Five winners plus eleven refusals account for all sixteen helpers.
  EXPECT_EQ(winners.size(), 5u);
  EXPECT_EQ(refused, 11);

  SharedLeaseStore store(state.stateDir());
  std::map<std::string, std::string> stored;
  // substr(4) strips the four-character kind prefix, as in "ios:A", so the stored keys match the
  // names the helpers printed.
  for (const auto &[key, lease] : store.all())
    stored.emplace(key.substr(4), lease.owner);
  EXPECT_EQ(stored, winners);

  // The history must hold exactly one claim event for each winner and nothing else.
  auto events = store.recentEvents();
  EXPECT_EQ(events.size(), 5u);
  std::map<std::string, std::string> claimed;
  for (const auto &event : events) {
    EXPECT_EQ(event.action, LeaseEvent::Action::claim);
    claimed.emplace(event.device, event.ownerPath);
  }
  EXPECT_EQ(claimed, winners);

  // rfind with position 0 returns 0 only when the name starts with ".state-".
  for (const auto &name : listDir(state.stateDir()))
    EXPECT_NE(name.rfind(".state-", 0), 0u) << name << " left behind";
}

TEST(SharedLeasesProcesses, KilledLockHolderDoesNotBlockTheNextPass) {
  StateFixture state;
  const std::string owner = state.root() + "/wt";
  std::filesystem::create_directories(owner);

  Pipe output;
  // The helper's stdout is the pipe. Closing the parent's write end lets the read loop see end of
  // file if the helper exits without printing.
  pid_t holder = spawnHelper({"hold-lock", state.stateDir()}, "", -1, -1, output.write);
  output.closeWrite();
  std::string line;
  char c;
  // Bytes are read one at a time and reading stops at "locked\n" or at end of file, so the ASSERT
  // catches any other output.
  while (line != "locked\n" && ::read(output.read, &c, 1) == 1)
    line += c;
  ASSERT_EQ(line, "locked\n");

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  EXPECT_EQ(waitExit(holder), 128 + SIGKILL);

  SharedLeaseStore store(state.stateDir());
  // The lock died with its holder: free at once, with no wait allowed.
  EXPECT_NO_THROW(withFileLock(store.lockFile(), 0, true, [] {}));
  // The last argument becomes the lease's since value, as the expected map shows.
  store.claim("ios:A", owner, false, 5);
  // The killed pass wrote nothing: only the new lease is there.
  EXPECT_EQ(store.all(), (LeaseMap{{"ios:A", {owner, 5}}}));
}
