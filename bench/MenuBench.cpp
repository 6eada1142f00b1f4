// Building the status menu model from a snapshot of 200 simulators and 50
// AVDs with 100 leases, worktree details for every owner and a size for
// every device: the work of one rebuild, without drawing.
#include <benchmark/benchmark.h>

#include <functional>

#include "bench/MenuScene.hpp"

using namespace korvel;

namespace {

void BM_RebuildMenu(benchmark::State &state) {
  bench::LoadedMenu fixture; // snapshot, details and sizes stored as a running application has them
  app::MenuController &controller = fixture.controller;
  if (!fixture.loaded()) {
    state.SkipWithError("the scene did not load");
    return;
  }
  for (auto _ : state) {
    controller.rebuildMenu();
    benchmark::DoNotOptimize(controller.menu());
  }
  std::size_t items = 0;
  std::function<void(const app::Menu &)> count = [&](const app::Menu &menu) {
    for (const auto &item : menu.items) {
      ++items;
      if (item.submenu)
        count(*item.submenu);
    }
  };
  count(*controller.menu());
  state.counters["items"] = double(items);
}
BENCHMARK(BM_RebuildMenu)->Unit(benchmark::kMicrosecond);

} // namespace
