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

// How many levels may nest: XML elements open at once (the <plist> wrapper
// and the innermost value included), or objects on one path from the top
// object of a binary list. Real files nest a handful of levels; the library
// builds, frees and (for the binary form) parses its tree recursively, so a
// file of nothing but <array> would overflow the stack.
inline constexpr std::size_t maxDepth = 512;

// The tree of an XML or binary property list; null when bytes are not one.
// Refused: nesting deeper than maxDepth, XML markup that the library might
// read differently from a strict reader, a binary list whose shared objects
// would expand into a tree with more nodes than the file has bytes (65,536
// nodes are always allowed), and a tree whose nodes' depths add up to more
// than 16 times that allowance (deep and wide at once: slow to read, huge to
// write). The bytes are checked before the library reads them, since while
// reading it frees recursively (a half-read tree on an error, the old value
// of a repeated key), and the tree it built is measured again, without
// recursion, before it is handed out.
Value parse(std::string_view bytes);

// The two halves of parse. withinLimits: the check on the bytes. build: the
// library's tree, null when it is over the limits (freed without recursion).
// build alone is only safe on bytes whose half-read tree or replaced values
// the library can free recursively.
bool withinLimits(std::string_view bytes);
Value build(std::string_view bytes);

// The XML form of the tree.
std::string toXML(plist_t node);

// Property lists are read through OutsideFile with this cap, far above any
// real Info.plist or LaunchAgent.
inline constexpr std::size_t maxFileBytes = 16u << 20;

} // namespace korvel::PropertyList
