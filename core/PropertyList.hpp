#pragma once
// Property lists (the LaunchAgent, an application bundle's Info.plist)
// through libplist: XML and binary input, XML output.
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

// The whole contents of a regular file, opened without blocking so a FIFO in
// its place cannot hang the caller. Throws std::system_error (EINVAL for
// something that is not a regular file, EFBIG past maxBytes).
std::string readFile(const std::string &path, std::size_t maxBytes = 16u << 20);

} // namespace korvel::PropertyList
