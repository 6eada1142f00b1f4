// Property lists are parsed only when the tree the library would build is
// shallow and not blown up by shared objects: the library frees (and for
// the binary form parses) its tree recursively.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/PropertyList.hpp"
#include "support/PropertyListBytes.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr std::size_t limit = PropertyList::maxDepth;

// Levels of the tree, counted without recursion.
std::size_t depthOf(plist_t root) {
  struct Node {
    plist_t node;
    std::size_t depth;
  };
  std::vector<Node> pending{{root, 1}};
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
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(current.node, it, &key, &value);
        std::free(key);
        if (!value)
          break;
        pending.push_back({value, current.depth + 1});
      }
      std::free(it);
    }
  }
  return deepest;
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

std::string stringAt(plist_t dict, const char *key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING)
    return "<none>";
  char *text = nullptr;
  plist_get_string_val(node, &text);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

} // namespace

TEST(PropertyList, FilesAsWritersAndPeopleMakeThemAreRead) {
  // Each holds the key "Label" with the text "ok" at the top level.
  const std::string label = "<key>Label</key><string>ok</string>";
  struct Case {
    const char *name;
    std::string bytes;
  };
  PropertyList::Value sample(plist_new_dict());
  plist_dict_set_item(sample.get(), "Label", plist_new_string("ok"));
  plist_t shared = plist_new_string("shared");
  plist_t list = plist_new_array();
  for (int i = 0; i < 50; ++i)
    plist_array_append_item(list, plist_copy(shared));
  plist_free(shared);
  plist_dict_set_item(sample.get(), "List", list);
  const Case cases[] = {
      {"the platform's XML form", xmlPlist("<dict>\n\t" + label + "\n</dict>")},
      {"binary, equal strings written once", binaryForm(sample.get())},
      {"a comment holding old markup",
       xmlPlist("<dict><!-- <key>Old</key><array><array> --><!-- a -> b > c -->" + label + "</dict>")},
      {"CDATA holding markup",
       xmlPlist("<dict>" + label +
                "<key>Script</key><string><![CDATA[a < b </string> <array>]]></string></dict>")},
      {"space in tags, single quotes, empty elements",
       "<?xml version='1.0'?><plist version='1.0' ><dict >" + label +
           "<key>Flag</key><true />\n<key>None</key><array/></dict ></plist >"},
      {"no header at all", "<plist><dict>" + label + "</dict></plist>"},
      {"XML nested 100 levels", "<plist><dict>" + label + "<key>Deep</key>" +
                                    nested("<array>", "<string>x</string>", "</array>", 100) +
                                    "</dict></plist>"},
      {"XML at the limit: wrapper, dict, arrays, string",
       "<plist><dict>" + label + "<key>Deep</key>" +
           nested("<array>", "<string>x</string>", "</array>", limit - 3) + "</dict></plist>"},
      {"XML 20 levels over 10,000 strings",
       "<plist><dict>" + label + "<key>Wide</key>" +
           nested("<array>", repeated("<string>x</string>", 10'000), "</array>", 20) + "</dict></plist>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto root = PropertyList::parse(c.bytes);
    ASSERT_TRUE(root);
    EXPECT_EQ(stringAt(root.get(), "Label"), "ok");
  }

  // Binary at the limit: limit - 1 arrays around one string.
  auto atLimit = PropertyList::parse(binary::nestedArrays(limit - 1));
  ASSERT_TRUE(atLimit);
  EXPECT_EQ(depthOf(atLimit.get()), limit);
}

TEST(PropertyList, NestingPastTheLimitIsRefusedBeforeTheLibraryReadsIt) {
  // Without the refusal the first rows overflow the stack.
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"300,000 arrays (4.5 MB)", xmlPlist(nested("<array>", "", "</array>", 300'000))},
      {"300,000 dictionaries", xmlPlist(nested("<dict><key>k</key>", "<true/>", "</dict>", 300'000))},
      {"300,000 binary arrays", binary::nestedArrays(300'000)},
      {"a deep value after a real key", xmlPlist("<dict><key>KorvelInstallCLI</key><true/><key>x</key>" +
                                                 nested("<array>", "", "</array>", 300'000) + "</dict>")},
      {"XML one past the limit",
       "<plist>" + nested("<array>", "<string>x</string>", "</array>", limit - 1) + "</plist>"},
      {"binary one past the limit", binary::nestedArrays(limit)},
      {"binary array holding itself", binary::plist({binary::array({0})})},
      {"binary cycle through a dictionary",
       binary::plist({binary::dict({1}, {2}), binary::ascii("k"), binary::array({0})})},
      // Not deep enough to overflow, but each of the 4,000 leaves sits 511
      // levels down: scaled up to a few megabytes the library reads for
      // minutes and writes gigabytes of indentation.
      {"XML deep and wide at once",
       "<plist>" + nested("<array>", repeated("<true/>", 4'000), "</array>", limit - 2) + "</plist>"},
      {"binary deep and wide at once",
       [] {
         std::vector<std::string> objects;
         for (std::uint32_t i = 0; i < limit - 2; ++i)
           objects.push_back(binary::array({i + 1}));
         objects.push_back(binary::array(std::vector<std::uint32_t>(4'000, limit - 1)));
         objects.push_back(binary::boolean(true));
         return binary::plist(objects);
       }()},
      {"binary dictionary whose key is deep",
       [] {
         // The dictionary's one key is a chain of arrays; its value the string.
         std::vector<std::string> objects{binary::dict({1}, {limit + 1})};
         for (std::uint32_t i = 1; i <= limit; ++i)
           objects.push_back(binary::array({i + 1}));
         objects.push_back(binary::ascii("v"));
         return binary::plist(objects);
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PropertyList::parse(c.bytes));
  }
}

TEST(PropertyList, SharedObjectsThatWouldExpandHugelyAreRefused) {
  // Each array holds the next one twice: 60 small objects stand for a tree
  // of 2^60 nodes, which the library would build in full.
  std::vector<std::string> objects;
  for (std::uint32_t i = 0; i < 60; ++i)
    objects.push_back(binary::array({i + 1, i + 1}));
  objects.push_back(binary::boolean(true));
  EXPECT_FALSE(PropertyList::parse(binary::plist(objects)));

  // Sharing on a small scale is fine: 12 levels, 8,191 nodes.
  std::vector<std::string> small;
  for (std::uint32_t i = 0; i < 12; ++i)
    small.push_back(binary::array({i + 1, i + 1}));
  small.push_back(binary::boolean(true));
  auto root = PropertyList::parse(binary::plist(small));
  ASSERT_TRUE(root);
  EXPECT_EQ(depthOf(root.get()), 13u);
}

TEST(PropertyList, OddMarkupNeverHidesNestingFromTheCheck) {
  // The library reads each opening unit as one more level and each closing
  // unit as one less, and the whole file as valid. A check that took the
  // odd part for markup, or ended it elsewhere, would see every unit
  // balanced and let a deep tree through.
  struct Case {
    const char *name;
    const char *open;
    const char *close;
  };
  const Case cases[] = {
      {"comment holding tags", "<array><!-- </array> -->", "<!-- <array> --></array>"},
      {"comment that looks closed at once", "<array><!--> </array> -->", "<!--> <array> --></array>"},
      {"comment inside a string", "<array><string><!-- </string></array><string> --></string>",
       "<string><!-- </string><array><string> --></string></array>"},
      {"CDATA inside a string", "<array><string><![CDATA[</string></array><string>]]></string>",
       "<string><![CDATA[</string><array><string>]]></string></array>"},
      {"CDATA inside a key", "<array><key><![CDATA[</key></array><key>]]></key>",
       "<key><![CDATA[</key><array><key>]]></key></array>"},
      {"processing instruction holding tags", "<array><?pi </array> ?>", "<?pi <array> ?></array>"},
      {"processing instruction that looks open", "<?><array><!-- ?> -->", "<?></array><!-- ?> -->"},
      {"DOCTYPE subset holding tags", "<array><!DOCTYPE x [ </array> ]>", "<!DOCTYPE x [ <array> ]></array>"},
      {"quoted tags in an attribute", "<array a=\">\" b=\"</array>\">", "</array>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t depth = limit + 100;
    const std::string bytes = "<plist>" + nested(c.open, "<true/>", c.close, depth) + "</plist>";
    EXPECT_FALSE(PropertyList::parse(bytes));
  }
}
