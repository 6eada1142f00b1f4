#pragma once
// The iOS simulators as the rest of the system sees them: exactly one entry
// per simulator name, because leases, pools and the menu address simulators
// by name. When several simulators share a name, one stands for it and the
// entry is flagged ambiguous so that boot and stop refuse to touch it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceKinds.hpp"

namespace korvel {

struct SimDevice {
  std::string name;                  // unique in a list
  std::string udid;                  // of the simulator chosen for the name
  bool booted = false;               // state is exactly "Booted"
  bool isShutdown = false;           // state is exactly "Shutdown"; both false while booting etc.
  std::optional<Devices::Pool> pool; // suggested by the device type; absent outside iOS runtimes
  bool isAmbiguous = false;          // more than one available simulator has this name

  bool operator==(const SimDevice &) const = default;
};

namespace Devices {

// Asks `xcrun simctl list devices -j` afresh. Empty where no simulator can
// exist (Tools::simulatorsCanExist). Absent when the tool times out, fails,
// or prints something that is not a device list: callers show that as an
// unavailable simulator list.
std::optional<std::vector<SimDevice>> simulators();

// The decoding of a `simctl list devices -j` output, in name order. Absent
// when the bytes are not JSON or any runtime entry has another shape.
std::optional<std::vector<SimDevice>> decodeSimctl(std::string_view bytes);

// decodeSimctl with an empty list in place of an absent one.
std::vector<SimDevice> parseSimctl(std::string_view bytes);

// Order of runtime identifiers: digit runs compare as numbers, everything
// else by bytes, case-sensitive. Negative when a sorts before b.
int compareNumeric(std::string_view a, std::string_view b);

} // namespace Devices
} // namespace korvel
