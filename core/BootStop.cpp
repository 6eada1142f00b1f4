#include "core/BootStop.hpp"

namespace korvel::Devices {
// Bodies arrive in the next commit; until then every action is refused.
bool boot(DeviceKind, const std::string &, const std::optional<std::string> &) { return false; }
bool stop(DeviceKind, const std::string &, const std::optional<std::string> &, const std::optional<AndroidEndpoint> &) {
  return false;
}
bool isUUID(std::string_view) { return false; }
} // namespace korvel::Devices
