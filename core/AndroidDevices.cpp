#include "core/AndroidDevices.hpp"

#include <utility>

namespace korvel::Devices {
// Bodies arrive in the next commit; until then every list is unavailable.
AndroidPaths::AndroidPaths() : configuration(nlohmann::json::object()) {}
AndroidPaths::AndroidPaths(Shell::Environment environment_, nlohmann::json configuration_, std::string home_)
    : environment(std::move(environment_)), configuration(std::move(configuration_)), home(std::move(home_)) {}
std::string AndroidPaths::sdk() const { return home + "/Library/Android/sdk"; }
std::string AndroidPaths::avdHome() const { return home + "/.android/avd"; }
Shell::Environment AndroidPaths::emulatorEnvironment() const { return Shell::localEnvironment(); }
std::string AndroidPaths::emulator() const { return sdk() + "/emulator/emulator"; }
std::string AndroidPaths::adb() const { return sdk() + "/platform-tools/adb"; }
std::optional<std::vector<AndroidDevice>> androidInventory(const AndroidPaths &, bool) { return std::nullopt; }
std::vector<AndroidDevice> androidDevices() { return {}; }
std::map<std::string, std::set<AndroidEndpoint>> runningAndroidEndpoints(const AndroidPaths &) { return {}; }
std::set<std::string> parseRunningAVDs(std::string_view) { return {}; }
std::vector<std::string_view> splitLines(std::string_view) { return {}; }
std::optional<AndroidEndpoint> parseAdbDeviceLine(std::string_view) { return std::nullopt; }
} // namespace korvel::Devices
