// The korvel executable: reads its command line once and dispatches.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/BundledCLI.hpp"
#include "core/Config.hpp"

namespace {

constexpr int exitUsage = 64;

void printError(const std::string &text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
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

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  if (!args.empty() && args[0] == "--configure-install")
    return configureInstall(args);
  if (args.size() == 1 && (args[0] == "--prepare-installed-cli" || args[0] == "--register-source-cli"))
    return prepareInstall(args[0] == "--register-source-cli");

  printError("korvel: this option is not available yet");
  return exitUsage;
}
