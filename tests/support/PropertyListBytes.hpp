#pragma once
// Property-list files for tests: the binary form of a tree, and files written
// byte by byte for shapes no writer would make: nesting hundreds of
// thousands of levels deep, reference cycles, objects shared so often that
// the tree they stand for is huge.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

namespace korvel::test {

// Levels of a tree, counted without recursion; 0 for none.
inline std::size_t treeDepth(plist_t root) {
  struct Node {
    plist_t node;
    std::size_t depth;
  };
  std::vector<Node> pending;
  if (root)
    pending.push_back({root, 1});
  std::size_t deepest = 0;
  while (!pending.empty()) {
    const Node current = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, current.depth);
    if (plist_get_node_type(current.node) == PLIST_ARRAY) {
      for (uint32_t i = 0; i < plist_array_get_size(current.node); ++i)
        pending.push_back({plist_array_get_item(current.node, i), current.depth + 1});
    } else if (plist_get_node_type(current.node) == PLIST_DICT) {
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(current.node, &it);
      for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(current.node, it, nullptr, &value);
        if (!value)
          break;
        pending.push_back({value, current.depth + 1});
      }
      std::free(it);
    }
  }
  return deepest;
}

// The binary form libplist writes for a tree.
inline std::string binaryForm(plist_t node) {
  char *bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::string out(bytes, length);
  std::free(bytes);
  return out;
}

// open repeated depth times, then inner, then close repeated depth times.
inline std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                          std::size_t depth) {
  std::string out;
  out.reserve((open.size() + close.size()) * depth + inner.size());
  for (std::size_t i = 0; i < depth; ++i)
    out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i)
    out += close;
  return out;
}

// An XML property list around a body.
inline std::string xmlPlist(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         std::string(body) + "\n</plist>\n";
}

// Objects of a binary list; references are 4-byte object numbers.
namespace binary {

inline void appendBigEndian(std::string &out, std::uint64_t value, unsigned size) {
  for (unsigned i = size; i-- > 0;)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A marker with its count: in the low nibble below 15, else as an integer
// object that follows.
inline std::string marker(unsigned type, std::size_t count) {
  std::string out;
  if (count < 15) {
    out += static_cast<char>((type << 4) | count);
  } else {
    out += static_cast<char>((type << 4) | 0xF);
    out += static_cast<char>(0x12);
    appendBigEndian(out, count, 4);
  }
  return out;
}

inline std::string array(const std::vector<std::uint32_t> &refs) {
  std::string out = marker(0xA, refs.size());
  for (auto ref : refs)
    appendBigEndian(out, ref, 4);
  return out;
}

inline std::string dict(const std::vector<std::uint32_t> &keys, const std::vector<std::uint32_t> &values) {
  std::string out = marker(0xD, keys.size());
  for (auto ref : keys)
    appendBigEndian(out, ref, 4);
  for (auto ref : values)
    appendBigEndian(out, ref, 4);
  return out;
}

inline std::string ascii(std::string_view text) { return marker(0x5, text.size()) + std::string(text); }

inline std::string boolean(bool value) { return std::string(1, value ? '\x09' : '\x08'); }

// "bplist00", the objects, a table of 4-byte offsets and the trailer.
inline std::string plist(const std::vector<std::string> &objects, std::uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto &object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (auto offset : offsets)
    appendBigEndian(out, offset, 4);
  out += std::string(6, '\0');
  out += '\x04'; // offset size
  out += '\x04'; // reference size
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, top, 8);
  appendBigEndian(out, table, 8);
  return out;
}

// depth arrays, each holding the next; the innermost holds a string.
inline std::string nestedArrays(std::size_t depth) {
  std::vector<std::string> objects;
  for (std::size_t i = 0; i < depth; ++i)
    objects.push_back(array({static_cast<std::uint32_t>(i + 1)}));
  objects.push_back(ascii("innermost"));
  return plist(objects);
}

} // namespace binary

} // namespace korvel::test
