// Test-only helper for the multi-process lease tests: one process per agent.
//
//   korvel-lease-claimer claim-next STATE_DIR OWNER
//     Signals readiness by writing one byte to fd 4 (when open), waits for
//     end-of-file on fd 3 (when open) so that all claimers start together,
//     then claims the next of the shut-down devices "Dev iPhone 1" to
//     "Dev iPhone 5". Prints the device name (status 0), "refused: TEXT"
//     (status 75) or "error: TEXT" (status 1).
//
//   korvel-lease-claimer hold-lock STATE_DIR
//     Enters a locked pass, prints "locked" and waits until it is killed.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/SharedLeases.hpp"

using namespace korvel;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

void waitForStart() {
  if (isOpen(4)) {
    char byte = 'r';
    while (::write(4, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(4);
  }
  if (isOpen(3)) {
    char buffer[16];
    ssize_t got;
    while ((got = ::read(3, buffer, sizeof buffer)) != 0) {
      if (got < 0 && errno != EINTR)
        break;
    }
    ::close(3);
  }
}

int claimNext(const std::string &directory, const std::string &owner) {
  std::vector<SharedLeaseStore::Candidate> candidates;
  for (int i = 1; i <= 5; ++i)
    candidates.push_back({"Dev iPhone " + std::to_string(i), true});
  SharedLeaseStore store(directory);
  waitForStart();
  try {
    std::string name = store.claimNext(candidates, DeviceKind::ios, owner);
    std::printf("%s\n", name.c_str());
    return 0;
  } catch (const SharedLeaseStore::Failure &failure) {
    std::printf("refused: %s\n", failure.what());
    return 75;
  } catch (const std::exception &error) {
    std::printf("error: %s\n", error.what());
    return 1;
  }
}

int holdLock(const std::string &directory) {
  SharedLeaseStore store(directory);
  store.withLeases([](SharedLeaseStore::LeaseMap &leases) {
    leases["ios:Held"] = {"/nowhere", 1};
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;)
      ::pause();
  });
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "claim-next" && argc == 4)
    return claimNext(argv[2], argv[3]);
  if (mode == "hold-lock" && argc == 3)
    return holdLock(argv[2]);
  std::fprintf(stderr, "usage: korvel-lease-claimer claim-next STATE_DIR OWNER | hold-lock STATE_DIR\n");
  return 64;
}
