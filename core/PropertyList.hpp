#pragma once
// Property lists (the LaunchAgent, an application bundle's Info.plist)
// through libplist: XML and binary input, XML output.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <plist/plist.h>

namespace korvel::PropertyList {

struct Free {
  void operator()(plist_t node) const { plist_free(node); }
};
// Owns a whole property-list tree; null when there is none.
using Value = std::unique_ptr<std::remove_pointer_t<plist_t>, Free>;

// The tree of an XML or binary property list; null when bytes are not one.
Value parse(std::string_view bytes);

// The XML form of the tree.
std::string toXML(plist_t node);

// Property lists are read through OutsideFile with this cap, far above any
// real Info.plist or LaunchAgent.
inline constexpr std::size_t maxFileBytes = 16u << 20;

} // namespace korvel::PropertyList
