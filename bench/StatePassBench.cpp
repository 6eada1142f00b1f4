// What the private-state rules and the lock cost: one read-modify-write pass
// over a 2 KB state file (prepareDirectory, withFileLock, read, write) against
// a bare open/write/close/rename of the same bytes, measured in the same run.
//
//   cmake -S . -B build-bench -G Ninja -DKORVEL_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench && build-bench/bench/korvel-bench-state-pass
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bench/ScratchFolder.hpp"
#include "core/PrivateState.hpp"

using namespace korvel;

namespace {

using Scratch = bench::ScratchFolder;

const std::string &payload() {
  static const std::string bytes = [] {
    // A leases.json-like body of exactly 2048 bytes.
    std::string text = "{\n";
    for (int i = 0; text.size() < 2040; ++i) {
      text.append("  \"ios:Dev iPhone ");
      text.append(std::to_string(i));
      text.append("\" : \"\\/Users\\/dev\\/wt\\/feature\",\n");
    }
    text.resize(2046);
    text.append("\n}");
    return text;
  }();
  return bytes;
}

void BM_StatePass(benchmark::State &state) {
  Scratch scratch;
  const std::string folder = scratch.state();
  const std::string file = folder + "/leases.json";
  const std::string lock = folder + "/lock";
  PrivateState::prepareDirectory(folder);
  PrivateState::write(payload(), file);
  for (auto _ : state) {
    PrivateState::prepareDirectory(folder);
    withFileLock(lock, lockWaitSeconds, true, [&] {
      auto bytes = PrivateState::read(file, true);
      benchmark::DoNotOptimize(bytes);
      PrivateState::write(payload(), file);
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
}

void BM_BareWrite(benchmark::State &state) {
  Scratch scratch;
  const std::string folder = scratch.state();
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/leases.json";
  const std::string temporary = folder + "/.leases.json.tmp";
  for (auto _ : state) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, payload().data(), payload().size()) != static_cast<ssize_t>(payload().size()) ||
        ::close(fd) != 0 || std::rename(temporary.c_str(), file.c_str()) != 0) {
      state.SkipWithError("bare write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload().size()));
}

} // namespace

BENCHMARK(BM_BareWrite);
BENCHMARK(BM_StatePass);
