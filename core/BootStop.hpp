#pragma once
// Booting and stopping one device that the menu showed. Each operation reads
// the device list again and acts only when the device is still exactly the
// one shown and in the state the action needs; otherwise it runs no tool and
// answers false. Both block (an iOS boot up to 300 s); call them off the main
// thread.
#include <optional>
#include <string>
#include <string_view>

#include "core/AndroidDevices.hpp"
#include "core/DeviceKinds.hpp"

namespace korvel::Devices {

// True when the simulator booted (ios) or the emulator was launched (android).
// The udid is used only for ios.
bool boot(DeviceKind kind, const std::string &name, const std::optional<std::string> &udid);

// True when the stop command succeeded. The udid is used only for ios, the
// endpoint only for android.
bool stop(DeviceKind kind, const std::string &name, const std::optional<std::string> &udid,
          const std::optional<AndroidEndpoint> &androidEndpoint);

// A UUID in its standard text form: 8-4-4-4-12 hexadecimal digits, either case.
bool isUUID(std::string_view text);

} // namespace korvel::Devices
