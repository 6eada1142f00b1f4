// Rendering the status menu model of the menu benchmark's scene into a QMenu
// tree and freeing the previous one, as the tray does after each rebuild. Run
// on the offscreen platform: no display needed.
#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>
#include <QMenu>

#include "bench/MenuScene.hpp"
#include "qt/MenuRenderer.hpp"

using namespace korvel;

namespace {

void BM_RenderMenu(benchmark::State &state) {
  bench::LoadedMenu fixture;
  if (!fixture.loaded()) {
    state.SkipWithError("the scene did not load");
    return;
  }
  fixture.controller.rebuildMenu();
  const app::Menu &model = *fixture.controller.menu();
  const qt::MenuRenderer::Invoke invoke = [](std::function<void()> handler) { handler(); };
  std::unique_ptr<QMenu> shown;
  std::size_t actions = 0;
  for (auto _ : state) {
    shown = qt::MenuRenderer::render(model, invoke); // the previous tree is deleted here
    benchmark::DoNotOptimize(shown.get());
  }
  for (const QMenu *menu : shown->findChildren<QMenu *>())
    actions += std::size_t(menu->actions().size());
  state.counters["actions"] = double(actions + std::size_t(shown->actions().size()));
}
BENCHMARK(BM_RenderMenu)->Unit(benchmark::kMicrosecond);

// The model rebuilt and rendered: what the tray pays for a change of state.
void BM_RebuildAndRenderMenu(benchmark::State &state) {
  bench::LoadedMenu fixture;
  if (!fixture.loaded()) {
    state.SkipWithError("the scene did not load");
    return;
  }
  const qt::MenuRenderer::Invoke invoke = [](std::function<void()> handler) { handler(); };
  std::unique_ptr<QMenu> shown;
  for (auto _ : state) {
    fixture.controller.rebuildMenu();
    shown = qt::MenuRenderer::render(*fixture.controller.menu(), invoke);
    benchmark::DoNotOptimize(shown.get());
  }
}
BENCHMARK(BM_RebuildAndRenderMenu)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
