#pragma once
// Android virtual devices (AVDs): where the SDK and the AVD folder are, which
// AVDs exist, which are running, and the debug-bridge endpoint of each running
// emulator, which is what a stop needs to be sure it kills the right one.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Shell.hpp"

namespace korvel {

// A running emulator as the debug bridge knows it. The same serial with a new
// transport id is another emulator (it was restarted), so both fields count.
struct AndroidEndpoint {
  std::string serial;           // "emulator-" followed by digits
  std::int64_t transportID = 0; // at least 1

  bool operator==(const AndroidEndpoint &) const = default;
  auto operator<=>(const AndroidEndpoint &) const = default;
};

struct AndroidDevice {
  std::string avd;
  bool booted = false;
  std::optional<AndroidEndpoint> endpoint; // only when running and identified unambiguously

  bool operator==(const AndroidDevice &) const = default;
};

namespace Devices {

// Every adb call starts with these, so the system only ever talks to the
// debug-bridge server on the local address and port 5037.
inline const std::vector<std::string> localADB = {"-H", "127.0.0.1", "-P", "5037"};

// The inputs that locate the SDK and the AVD folder, captured once per use;
// the derived paths are computed at each call, never cached.
struct AndroidPaths {
  Shell::Environment environment; // the process environment
  nlohmann::json configuration;   // config.json of the state directory; empty object on any error
  std::string home;               // the user's home folder

  // Captures the current environment, configuration and home folder.
  AndroidPaths();
  // For tests and callers that already hold the three inputs.
  AndroidPaths(Shell::Environment environment, nlohmann::json configuration, std::string home);

  // config "androidHome", $ANDROID_HOME, $ANDROID_SDK_ROOT (first absolute
  // one), else ~/Library/Android/sdk.
  std::string sdk() const;
  // config "androidAvdHome", $ANDROID_AVD_HOME, else
  // ($ANDROID_EMULATOR_HOME, $ANDROID_USER_HOME, else ~/.android) + "/avd".
  std::string avdHome() const;
  // Shell::localEnvironment plus the Android variables the tools need.
  Shell::Environment emulatorEnvironment() const;

  std::string emulator() const; // sdk + "/emulator/emulator"
  std::string adb() const;      // sdk + "/platform-tools/adb"
};

// The AVDs in the order the emulator lists them, with their running state and,
// when identifyRunning is true, their endpoints. Absent when the emulator
// program is missing or the AVD or process listing fails.
std::optional<std::vector<AndroidDevice>> androidInventory(const AndroidPaths &paths, bool identifyRunning);

// The inventory with fresh paths, no identification; empty when unavailable.
std::vector<AndroidDevice> androidDevices();

// AVD name -> endpoints of the running emulators answering to it, from
// `adb devices -l` and `adb emu avd name`. Empty on any failure.
std::map<std::string, std::set<AndroidEndpoint>> runningAndroidEndpoints(const AndroidPaths &paths);

// The AVD names that follow "-avd" in a process listing.
std::set<std::string> parseRunningAVDs(std::string_view text);

// Lines of tool output, split at every line-break character, empty ones dropped.
std::vector<std::string_view> splitLines(std::string_view text);

// The emulator serial and transport id of one `adb devices -l` line, when it
// is an emulator in the "device" state with a valid transport id.
std::optional<AndroidEndpoint> parseAdbDeviceLine(std::string_view line);

} // namespace Devices
} // namespace korvel

template <> struct std::hash<korvel::AndroidEndpoint> {
  std::size_t operator()(const korvel::AndroidEndpoint &endpoint) const noexcept {
    return std::hash<std::string>{}(endpoint.serial) ^ (std::hash<std::int64_t>{}(endpoint.transportID) << 1);
  }
};
