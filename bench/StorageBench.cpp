// The storage check on a home with 20 simulator folders of 1,000 small files
// each: the "--storage-report" command, the check measured one label after
// another and three at a time in process, and the floor of running du by
// hand on the five folders one after another.
//
//   cmake -S . -B build-bench -G Ninja -DKORVEL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench && build-bench/bench/korvel-bench-storage
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/ScratchFolder.hpp"
#include "core/Shell.hpp"
#include "core/StorageReport.hpp"

using namespace korvel;

namespace {

class Home {
public:
  Home() {
    const std::string devices = home() + "/Library/Developer/CoreSimulator/Devices";
    for (int device = 0; device < 20; ++device) {
      const std::string folder = devices + "/UDID-" + std::to_string(device) + "/data";
      std::filesystem::create_directories(folder);
      for (int file = 0; file < 1000; ++file)
        std::ofstream(folder + "/f" + std::to_string(file)) << "small file " << file << '\n';
    }
    std::filesystem::create_directories(state());
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("KORVEL_SUPPORT_DIR", state().c_str(), 1);
  }
  std::string home() const { return scratch_.root() + "/home"; }
  std::string state() const { return scratch_.state(); }

private:
  bench::ScratchFolder scratch_;
};

Home &home() {
  static Home instance;
  return instance;
}

void BM_StorageReportCommand(benchmark::State &state) {
  Shell::Environment environment = Shell::localEnvironment();
  environment["HOME"] = home().home();
  environment["KORVEL_SUPPORT_DIR"] = home().state();
  for (auto _ : state) {
    auto result = Shell::runAllowingFailure(KORVEL_EXECUTABLE, {"--storage-report"}, 120, environment);
    if (!result || result->status != 0)
      state.SkipWithError("--storage-report failed");
  }
}

void BM_CheckOneAfterAnother(benchmark::State &state) {
  home();
  for (auto _ : state)
    benchmark::DoNotOptimize(StorageReport::measure());
}

void BM_CheckThreeAtATime(benchmark::State &state) {
  home();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        StorageReport::measureProgressively([](const std::string &, std::optional<std::int64_t>) {}));
}

void BM_DuByHandInSequence(benchmark::State &state) {
  const std::string base = home().home();
  const std::string folders[] = {base + "/Library/Developer/CoreSimulator/Devices", base + "/.android/avd",
                                 base + "/Library/Developer/Xcode/DerivedData", base + "/.gradle/caches",
                                 base + "/.cache/uv"};
  for (auto _ : state)
    for (const auto &folder : folders)
      benchmark::DoNotOptimize(Shell::runAllowingFailure("/usr/bin/du", {"-sk", folder}, 120));
}

} // namespace

BENCHMARK(BM_StorageReportCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckThreeAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuByHandInSequence)->Unit(benchmark::kMillisecond)->UseRealTime();
