// The cost of one locked lease pass against a bare private-state write, and
// lease throughput with several processes contending for the lock.
//
//   cmake -S . -B build-bench -G Ninja -DKORVEL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench && build-bench/bench/korvel-bench-leases
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/ScratchFolder.hpp"
#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"

using namespace korvel;

namespace {

// A fresh folder holding a state directory and some worktree folders.
class Scratch : public bench::ScratchFolder {
public:
  std::string worktree(const std::string &name) const {
    std::string path = root() + "/wt/" + name;
    std::filesystem::create_directories(path);
    return path;
  }
};

// Four other leases held, as on a busy machine.
void seedNeighbours(const Scratch &scratch, const SharedLeaseStore &store) {
  for (int i = 0; i < 4; ++i)
    store.claim(SharedLeaseStore::key(DeviceKind::android, "Busy_" + std::to_string(i)),
                scratch.worktree("busy-" + std::to_string(i)), false, unixNow());
}

void BM_PrivateStateWrite(benchmark::State &state) {
  Scratch scratch;
  SharedLeaseStore store(scratch.state());
  seedNeighbours(scratch, store);
  const std::string bytes = SharedLeaseStore::encodeLeases(store.all());
  const std::string file = store.directory + "/bench.json";
  for (auto _ : state)
    PrivateState::write(bytes, file);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrivateStateWrite);

// One iteration is two passes: a claim and its release, both writing.
void BM_ClaimReleasePass(benchmark::State &state) {
  Scratch scratch;
  SharedLeaseStore store(scratch.state());
  seedNeighbours(scratch, store);
  const std::string owner = scratch.worktree("me");
  const std::string key = SharedLeaseStore::key(DeviceKind::ios, "Dev iPhone 1");
  for (auto _ : state) {
    store.claim(key, owner, false, unixNow());
    store.release(key, owner);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ClaimReleasePass);

// The history part of a changing pass, with a full history of 100 events.
void BM_RecordChanges(benchmark::State &state) {
  Scratch scratch;
  SharedLeaseStore store(scratch.state());
  store.prepareDirectory();
  const SharedLeaseStore::LeaseMap leased = {
      {"ios:Dev iPhone 1", {"/Users/dev/app/.claude/worktrees/x", 1.5}}};
  for (int i = 0; i < 60; ++i) {
    store.recordChanges({}, leased, {});
    store.recordChanges(leased, {}, {});
  }
  for (auto _ : state)
    store.recordChanges({}, leased, {});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordChanges);

// A pass that changes nothing: lock, read, parse, expiry checks, no write.
void BM_UnchangedPass(benchmark::State &state) {
  Scratch scratch;
  SharedLeaseStore store(scratch.state());
  seedNeighbours(scratch, store);
  for (auto _ : state)
    benchmark::DoNotOptimize(store.all());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnchangedPass);

// Each iteration: `processes` forked agents each run `rounds` claim+release
// pairs on their own device of one store, all at once.
void BM_ContendedClaimRelease(benchmark::State &state) {
  const int processes = static_cast<int>(state.range(0));
  const int rounds = 25;
  Scratch scratch;
  SharedLeaseStore store(scratch.state());
  seedNeighbours(scratch, store);
  std::vector<std::string> owners;
  for (int i = 0; i < processes; ++i)
    owners.push_back(scratch.worktree("agent-" + std::to_string(i)));

  for (auto _ : state) {
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        int status = 0;
        try {
          const std::string key = SharedLeaseStore::key(DeviceKind::ios, "Dev iPhone " + std::to_string(i));
          for (int r = 0; r < rounds; ++r) {
            store.claim(key, owners[i], false, unixNow());
            store.release(key, owners[i]);
          }
        } catch (...) {
          status = 1;
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        state.SkipWithError("an agent failed (lock time-out?)");
    }
  }
  state.SetItemsProcessed(state.iterations() * processes * rounds * 2);
}
BENCHMARK(BM_ContendedClaimRelease)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
