// Building a snapshot from in-memory device lists: 200 simulators, 50 AVDs,
// 100 shared leases and a few Ombra slot leases, with the activity lookup
// stubbed so only our own work and the lock passes are timed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchDevices.hpp"
#include "core/PrivateState.hpp"
#include "core/Snapshot.hpp"

using namespace korvel;

namespace {

struct Scene {
  std::string root;
  std::optional<LeaseStore> ombra;
  std::optional<SharedLeaseStore> shared;
  std::vector<SimDevice> sims;
  std::vector<AndroidDevice> avds;

  // Points HOME and KORVEL_SUPPORT_DIR into the scratch folder for the whole process; the state
  // directory is prepared before the shared store is built on it.
  Scene() {
    char pattern[] = "/tmp/korvel-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    const std::string state = root + "/state";
    ::setenv("KORVEL_SUPPORT_DIR", state.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    PrivateState::prepareDirectory(state);
    shared.emplace(state);
    ombra.emplace(root + "/ombra");

    // Creates 25 worktree folders that exist on disk, to serve as lease owners.
    std::vector<std::string> owners;
    for (int i = 0; i < 25; ++i) {
      owners.push_back(root + "/repo/.claude/worktrees/task-" + std::to_string(i));
      std::filesystem::create_directories(owners.back());
    }
    sims = bench::benchSimulators();
    avds = bench::benchAvds();
    bench::writeBenchLeases(state, sims, avds, owners);

    const std::string slots = ombra->leaseFolder(Platform::ios);
    std::filesystem::create_directories(slots);
    // Maps slots 1 to 4 to owners[1] to owners[4], e.g.
    // {"1":"<root>/repo/.claude/worktrees/task-1",...}, written as owners.json in the iOS lease
    // folder.
    std::string owners_json = "{";
    for (int n = 1; n <= 4; ++n)
      owners_json += (n > 1 ? "," : "") + ("\"" + std::to_string(n) + "\":\"" + owners[size_t(n)] + "\"");
    owners_json += "}";
    FILE *file = std::fopen((slots + "/owners.json").c_str(), "w");
    std::fputs(owners_json.c_str(), file);
    std::fclose(file);
  }
  ~Scene() { std::filesystem::remove_all(root); }
};

// Returns the same fixed time for every worktree, so the activity lookup is constant work.
std::optional<double> stubActivity(const std::string &) { return 1700000000.0; }

void BM_Snapshot(benchmark::State &state) {
  Scene scene;
  Snapshot last;
  for (auto _ : state) {
    last = Devices::snapshot(scene.ombra, *scene.shared, scene.sims, scene.avds, stubActivity);
    benchmark::DoNotOptimize(last);
  }
  // After the loop the last result must list at least 200 other devices and no errors, otherwise
  // the run is marked failed.
  if (last.others.size() < 200 || !last.errors.empty())
    state.SkipWithError("unexpected snapshot");
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

void BM_SnapshotWithoutOmbra(benchmark::State &state) {
  Scene scene;
  // The same work with no Ombra store passed, so the difference from BM_Snapshot is the Ombra
  // leases' part.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        Devices::snapshot(std::nullopt, *scene.shared, scene.sims, scene.avds, stubActivity));
}
BENCHMARK(BM_SnapshotWithoutOmbra)->Unit(benchmark::kMicrosecond);

void BM_SnapshotText(benchmark::State &state) {
  Scene scene;
  // The snapshot is built once outside the loop; only text() is timed, at a now 100 seconds after
  // the stub's activity time.
  const Snapshot snapshot =
      Devices::snapshot(scene.ombra, *scene.shared, scene.sims, scene.avds, stubActivity);
  for (auto _ : state)
    benchmark::DoNotOptimize(snapshot.text(1700000100.0));
}
BENCHMARK(BM_SnapshotText)->Unit(benchmark::kMicrosecond);

} // namespace
