#include "core/Simulators.hpp"

namespace korvel::Devices {
// Bodies arrive in the next commit; until then every list is unavailable.
std::optional<std::vector<SimDevice>> simulators() { return std::nullopt; }
std::optional<std::vector<SimDevice>> decodeSimctl(std::string_view) { return std::nullopt; }
std::vector<SimDevice> parseSimctl(std::string_view bytes) { return decodeSimctl(bytes).value_or(std::vector<SimDevice>{}); }
int compareNumeric(std::string_view a, std::string_view b) { return a.compare(b); }
} // namespace korvel::Devices
