#pragma once
// The words everything that handles devices shares: the two device kinds, how
// two device names compare, the reservation pools with their titles and
// default names, and the sibling project's slot names.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

enum class DeviceKind { ios, android };

// Device names compare as whole strings, case-sensitive, untrimmed, with
// canonically equivalent Unicode counting as equal: one tool may list a name
// composed ("é") where a person or another tool wrote it decomposed ("e" and
// a combining accent). Names are stored and printed as they came; only the
// comparison folds. Every comparison of two device names goes through here.
bool sameDeviceName(std::string_view a, std::string_view b);
// The form that equal names share (NFC), for keying maps and sets by name.
// A lease key ("ios:NAME") has the same form as its name with the prefix.
std::string canonicalDeviceName(std::string_view name);

std::string_view rawValue(DeviceKind kind);
// Exactly "ios" or "android"; anything else is absent.
std::optional<DeviceKind> deviceKindFromRaw(std::string_view raw);

namespace Devices {

enum class Pool { ios, duo, ipad, android };

// The order the settings window and the menu iterate; never sorted by title.
inline constexpr std::array<Pool, 4> allPools = {Pool::ios, Pool::duo, Pool::ipad, Pool::android};

std::string_view rawValue(Pool pool);
std::optional<Pool> poolFromRaw(std::string_view raw);
DeviceKind kind(Pool pool);
std::string_view title(Pool pool);
// The built-in default device names, in order.
const std::vector<std::string> &names(Pool pool);

// True when name is one of the sibling project's slot device names of that
// kind ("Ombra UI 1" ... "Pixel_9_9").
bool isOmbraSlot(DeviceKind kind, std::string_view name);

} // namespace Devices
} // namespace korvel
