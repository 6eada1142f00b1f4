// libFuzzer target for PropertyList::parse. The first byte picks how the
// rest is read: as the file itself, or as markup tokens in four parts (a
// head, an opening unit, a closing unit and a tail, split at 0xFF bytes)
// laid out as head, the opening unit up to 1,023 times, the closing unit as
// often, tail: nesting past the limit behind any markup.
//
// It stops at a tree deeper than maxDepth from parse, and at bytes the
// check passes while the library builds a deeper tree from them. The bytes
// are also tried inside as many arrays as take the library's tree one level
// past the limit, so that markup hiding a level or two from the check shows
// without being repeated hundreds of times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/PropertyList.hpp"
#include "support/PropertyListBytes.hpp"

namespace {

using namespace korvel;

const char *const tokens[] = {
    "<plist>",
    "</plist>",
    "<array>",
    "</array>",
    "<dict>",
    "</dict>",
    "<key>",
    "</key>",
    "<string>",
    "</string>",
    "<true/>",
    "<array/>",
    "<dict/>",
    "<key>k</key>",
    "<string>s</string>",
    "<integer>1</integer>",
    "<?",
    "?>",
    "<?xml version=\"1.0\"?>",
    "<!--",
    "-->",
    "<!-- -->",
    "<![CDATA[",
    "]]>",
    "<!DOCTYPE",
    "<!DOCTYPE plist>",
    "[",
    "]",
    "]>",
    "<",
    ">",
    "/>",
    "/",
    "\"",
    "'",
    " ",
    "\n",
    "=",
    "?",
    "!",
    "-",
    "x",
    " a=\"",
    " a='",
    "<true",
    "<array",
    "</",
    "<!",
    "<![",
    "&lt;",
};
constexpr std::size_t tokenCount = sizeof(tokens) / sizeof(tokens[0]);

// Bytes below the token count stand for a token, the others for themselves.
std::string spell(std::string_view part) {
  std::string out;
  for (unsigned char byte : part) {
    if (byte < tokenCount)
      out += tokens[byte];
    else
      out += static_cast<char>(byte);
  }
  return out;
}

std::string fromTokens(std::string_view input) {
  if (input.size() < 2)
    return {};
  const std::size_t times =
      (static_cast<unsigned char>(input[0]) << 2 | static_cast<unsigned char>(input[1])) & 0x3FF;
  input.remove_prefix(2);
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t cut = parts.size() < 3 ? input.find('\xFF') : std::string_view::npos;
    parts.push_back(input.substr(0, cut));
    if (cut == std::string_view::npos)
      break;
    input.remove_prefix(cut + 1);
  }
  parts.resize(4);
  // Units of a few tokens keep an input's file small.
  const std::string open = spell(parts[1].substr(0, 16));
  const std::string close = spell(parts[2].substr(0, 16));
  return spell(parts[0]) + test::nested(open, "", close, times) + spell(parts[3]);
}

// Levels of the tree the library builds, null for none.
std::size_t libraryDepth(const std::string &bytes) {
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  const PropertyList::Value built(node);
  return test::treeDepth(built.get());
}

void check(const std::string &bytes) {
  if (auto tree = PropertyList::parse(bytes); tree && test::treeDepth(tree.get()) > PropertyList::maxDepth)
    std::abort();
  if (PropertyList::withinLimits(bytes) && libraryDepth(bytes) > PropertyList::maxDepth)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::string bytes = data[0] & 1 ? fromTokens(input) : std::string(input);
  check(bytes);
  if (const std::size_t depth = libraryDepth(bytes); depth > 0 && depth <= PropertyList::maxDepth)
    check(test::nested("<array>", bytes, "</array>", PropertyList::maxDepth + 1 - depth));
  return 0;
}
