// The korvel executable: reads its command line once and dispatches. The
// device-lease path must stay cheap, so nothing here loads a UI toolkit.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "app/DesktopEntry.hpp"
#include "app/HeadlessPlatform.hpp"
#include "app/MenuController.hpp"
#include "app/SingleInstance.hpp"
#include "core/BundledCLI.hpp"
#include "core/Config.hpp"
#include "core/DiskUsage.hpp"
#include "core/LeaseCommand.hpp"
#include "core/Leases.hpp"
#include "core/Paths.hpp"
#include "core/SharedLeases.hpp"
#include "core/Snapshot.hpp"
#include "core/StorageReport.hpp"
#ifdef KORVEL_FAKE_XCRUN
#include "core/Tools.hpp"
#endif

namespace {

constexpr int exitUsage = 64;

constexpr std::array<std::string_view, 8> leaseSubcommands = {"claim", "claim-next", "check",  "release",
                                                              "list",  "help",       "--help", "-h"};

void printError(const std::string &text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void printLine(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

bool contains(const std::vector<std::string> &args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

std::string currentDirectory() {
  // An unreachable working folder (deleted meanwhile) gives no worktree.
  char *path = ::getcwd(nullptr, 0);
  std::string result = path ? path : "";
  std::free(path);
  return result;
}

int leaseCommand(const std::vector<std::string> &args) {
  // "help" and "--help" stand for the usage whatever follows; "-h" is passed on.
  std::vector<std::string> passed = args;
  if (!args.empty() && (args[0] == "help" || args[0] == "--help"))
    passed.clear();
  korvel::SharedLeaseStore shared(korvel::SharedLeaseStore::defaultDirectory());
  return korvel::LeaseCommand::run(passed, currentDirectory(), shared);
}

int configureInstall(const std::vector<std::string> &args) {
  if (args.size() != 4)
    return exitUsage;
  try {
    korvel::Config::configureInstall(args[1], args[2], args[3]);
    return 0;
  } catch (const std::exception &error) {
    printError(std::string("設定を保存できませんでした: ") + error.what());
    return 1;
  }
}

int prepareInstall(bool sourceInstall) {
  try {
    korvel::prepareBundledCLI(sourceInstall);
    return 0;
  } catch (const std::exception &error) {
    printError(error.what());
    return 1;
  }
}

int printDevices() {
  const std::string directory = korvel::SharedLeaseStore::defaultDirectory();
  korvel::SharedLeaseStore shared(directory);
  auto snapshot = korvel::Devices::snapshot(korvel::Config::ombraStore(directory), shared);
  printLine(snapshot.text());
  printLine(korvel::measuredSizeLines(snapshot));
  return 0;
}

// The menu as the running application would show it for a fresh snapshot,
// built on a desktop that does nothing: no display, no toolkit, nothing started.
int printMenu() {
  const std::string directory = korvel::SharedLeaseStore::defaultDirectory();
  korvel::SharedLeaseStore shared(directory);
  auto snapshot = korvel::Devices::snapshot(korvel::Config::ombraStore(directory), shared);
  korvel::app::HeadlessPlatform desktop;
  korvel::app::MenuController controller(desktop.platform());
  printLine(controller.menuDescription(snapshot));
  return 0;
}

// The application object the desktop runs.
std::unique_ptr<korvel::app::Application> makeApplication(korvel::app::Platform &platform) {
  return std::make_unique<korvel::app::MenuController>(platform);
}

bool isSet(const char *name) {
  const char *value = std::getenv(name);
  return value && value[0] != '\0';
}

// Where the desktop module may be: beside the executable (the build tree),
// or in lib/korvel next to its bin folder (an installation).
std::vector<std::filesystem::path> desktopModuleCandidates() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = error ? std::filesystem::current_path(error) : self.parent_path();
  return {folder / korvel::app::desktopModuleName,
          (folder / ".." / "lib" / "korvel" / korvel::app::desktopModuleName).lexically_normal()};
}

int runDesktop(int argc, char **argv) {
  // Checked here, before the toolkit is loaded: without a display it aborts.
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
    printError("korvel: no display to show the menu-bar application on (neither DISPLAY nor "
               "WAYLAND_DISPLAY is set)");
    return 1;
  }
  // A second copy leaves at once, before touching any other file.
  korvel::app::SingleInstance guard(korvel::app::SingleInstance::lockFolder());
  if (guard.outcome() == korvel::app::SingleInstance::Outcome::heldElsewhere) {
    printError("korvel: the menu-bar application is already running");
    return 0;
  }
  if (guard.outcome() == korvel::app::SingleInstance::Outcome::unavailable)
    printError("korvel: cannot make sure that only one copy runs: " + guard.reason());

  const auto candidates = desktopModuleCandidates();
  const auto found = std::find_if(candidates.begin(), candidates.end(), [](const auto &path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
  });
  if (found == candidates.end()) {
    printError("korvel: the desktop module is missing: " + candidates[0].string() + " (or " +
               candidates[1].string() + ")");
    return 1;
  }
  void *module = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  auto *run =
      module ? reinterpret_cast<KorvelRunDesktop>(::dlsym(module, korvel::app::desktopEntryName)) : nullptr;
  if (!run) {
    const char *reason = ::dlerror();
    printError("korvel: cannot load the desktop module " + found->string() + ": " +
               (reason ? reason : "no entry point"));
    return 1;
  }
  const korvel::app::DesktopStart start{makeApplication};
  // The module stays loaded until the process ends.
  return run(argc, argv, &start);
}

} // namespace

int main(int argc, char **argv) {
#ifdef KORVEL_FAKE_XCRUN
  // Test-only variant: the simulator tool is a fake script in the build tree.
  korvel::ToolPaths fakeTools = korvel::Tools::paths();
  fakeTools.xcrun = KORVEL_FAKE_XCRUN;
  korvel::Tools::ScopedOverride fakeOverride(fakeTools);
#endif
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The name the program was started under: a link's own name, not its target's.
  const std::string invokedAs = argc > 0 ? korvel::Paths::lastComponent(argv[0]) : std::string();
  const std::string first = args.empty() ? std::string() : args[0];

  if (invokedAs == "device-lease" ||
      std::find(leaseSubcommands.begin(), leaseSubcommands.end(), first) != leaseSubcommands.end())
    return leaseCommand(args);
  if (first == "--configure-install")
    return configureInstall(args);
  if (args.size() == 1 && (first == "--prepare-installed-cli" || first == "--register-source-cli"))
    return prepareInstall(first == "--register-source-cli");
  if (contains(args, "--storage-report")) {
    printLine(korvel::StorageReport::commandLineReport());
    return 0;
  }
  if (args == std::vector<std::string>{"--print-menu"})
    return printMenu();
  if (!contains(args, "--print"))
    return runDesktop(argc, argv);
  return printDevices();
}
