#pragma once
// The state both menu benchmarks start from: 200 simulators and 50 AVDs with
// 100 leases, worktree details for every owner and a size for every device,
// loaded into a controller as a running application has it.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/HeadlessPlatform.hpp"
#include "app/MenuController.hpp"
#include "bench/BenchDevices.hpp"
#include "core/PrivateState.hpp"

namespace korvel::bench {

// A desktop that runs every piece of work at once, on the calling thread.
class ImmediateDesktop : public app::HeadlessPlatform {
public:
  void post(std::function<void()> task) override { task(); }
  void run(app::Priority, std::function<void()> work) override { work(); }
};

struct Scene {
  std::string root;
  Snapshot snapshot;
  std::map<std::string, WorktreeDetails> details;
  DiskSizes sizes;

  Scene() {
    char pattern[] = "/tmp/korvel-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    const std::string state = root + "/state";
    ::setenv("KORVEL_SUPPORT_DIR", state.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("OMBRA_GIT_COMMON_DIR", (root + "/ombra").c_str(), 1);
    PrivateState::prepareDirectory(state);
    SharedLeaseStore shared(state);
    LeaseStore ombra(root + "/ombra");

    std::vector<std::string> owners;
    for (int i = 0; i < 25; ++i) {
      owners.push_back(root + "/repo/.claude/worktrees/task-" + std::to_string(i));
      std::filesystem::create_directories(owners.back());
      details[owners.back()] = WorktreeDetails{"repo", "feature/task-" + std::to_string(i)};
    }
    const auto sims = benchSimulators();
    const auto avds = benchAvds();
    writeBenchLeases(state, sims, avds, owners);
    snapshot = Devices::snapshot(ombra, shared, sims, avds,
                                 [](const std::string &) -> std::optional<double> { return 1700000000.0; });
    for (const auto &target : diskTargets(snapshot))
      sizes[DiskUsage::key(target.kind, target.id)] = 3'000'000'000 + std::int64_t(sizes.size()) * 1'000'000;
  }
  ~Scene() { std::filesystem::remove_all(root); }
};

// A controller over the scene, refreshed once; loaded() says whether the
// scene arrived whole.
struct LoadedMenu {
  Scene scene;
  ImmediateDesktop desktop;
  app::MenuController controller{desktop.platform(), services(scene)};

  LoadedMenu() { controller.refresh(); }
  bool loaded() const { return !controller.worktrees().empty() && controller.diskSizes().size() >= 200; }

  static app::DeviceServices services(Scene &scene) {
    app::DeviceServices services = app::DeviceServices::real();
    services.snapshot = [&scene](const std::optional<LeaseStore> &, const SharedLeaseStore &) {
      return scene.snapshot;
    };
    services.inspectWorktree = [&scene](const std::string &path) -> std::optional<WorktreeDetails> {
      auto found = scene.details.find(path);
      return found == scene.details.end() ? std::nullopt : std::optional(found->second);
    };
    services.measureDisk = [&scene](const std::vector<MeasurementTarget> &) { return scene.sizes; };
    return services;
  }
};

} // namespace korvel::bench
