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

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// Nesting far past any stack, for a recursive reader or free to overflow on.
std::string deepXmlArrays() { return xmlPlist(nested("<array>", "", "</array>", 300'000)); }
std::string deepXmlDictionaries() {
  return xmlPlist(nested("<dict><key>k</key>", "<true/>", "</dict>", 300'000));
}

// Not deep enough to overflow, but each of the 4,000 leaves sits 511 levels
// down: scaled up to a few megabytes the library reads for minutes and
// writes gigabytes of indentation.
std::string deepAndWideXml() {
  return "<plist>" + nested("<array>", repeated("<true/>", 4'000), "</array>", limit - 2) + "</plist>";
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
  EXPECT_EQ(treeDepth(atLimit.get()), limit);
}

TEST(PropertyList, NestingPastTheLimitIsRefusedBeforeTheLibraryReadsIt) {
  // Without the refusal the first rows overflow the stack.
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"300,000 arrays (4.5 MB)", deepXmlArrays()},
      {"300,000 dictionaries", deepXmlDictionaries()},
      {"300,000 binary arrays", binary::nestedArrays(300'000)},
      {"a deep value after a real key", xmlPlist("<dict><key>KorvelInstallCLI</key><true/><key>x</key>" +
                                                 nested("<array>", "", "</array>", 300'000) + "</dict>")},
      {"XML one past the limit",
       "<plist>" + nested("<array>", "<string>x</string>", "</array>", limit - 1) + "</plist>"},
      {"binary one past the limit", binary::nestedArrays(limit)},
      {"binary array holding itself", binary::plist({binary::array({0})})},
      {"binary cycle through a dictionary",
       binary::plist({binary::dict({1}, {2}), binary::ascii("k"), binary::array({0})})},
      {"XML deep and wide at once", deepAndWideXml()},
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
  EXPECT_EQ(treeDepth(root.get()), 13u);
}

TEST(PropertyList, MarkupIsJudgedByTheTreeTheLibraryBuilds) {
  // Each row repeats its opening unit past the limit around one value, then
  // its closing unit as often. Whatever the check takes the markup for, the
  // verdict must agree with the tree the library builds from the same bytes
  // (at this depth its recursive free still copes): a tree past the limit is
  // never let through. Rows marked deep are ones the library reads as one
  // level per unit, while a reader taking the markup differently would see
  // every unit balanced or hidden.
  struct Case {
    const char *name;
    std::string open;
    std::string close;
    bool deep = false;
  };
  struct Token {
    const char *name;
    const char *markup;
    bool deep;
  };
  const Token tokens[] = {
      // Processing instructions: the library skips double-quoted text in
      // its search for "?>", and takes single quotes as plain characters.
      {"instruction, double-quoted ?> then a comment opener", "<?x \"?><!--\" ?>", true},
      {"instruction, single-quoted ?> then a comment opener", "<?x '?><!--' ?>", false},
      {"instruction, double quote inside single quotes", "<?x '\"' ?><!-- \"?>", true},
      {"instruction, single quote inside double quotes", "<?x \"'\" ?><!-- '?>", false},
      {"instruction, brackets in double quotes", "<?x \"<!--\" ?>", true},
      {"instruction that ends at its own ?", "<?><!-- ?>", false},
      {"instruction, unpaired double quote", "<?x \" ?><!-- \" ?>", true},
      {"the usual declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true},
      // DOCTYPEs: the library opens an internal subset at an unquoted '[',
      // skipping double-quoted text only, and ends it at the first "]>".
      {"DOCTYPE, single-quoted [", "<!DOCTYPE x '[' ><!-- ]>", true},
      {"DOCTYPE, double-quoted [", "<!DOCTYPE x \"[\" ><!-- ]>", false},
      {"DOCTYPE, subset holding a double-quoted ]>", "<!DOCTYPE x [ \"]>\" <!-- ]>", true},
      {"DOCTYPE, subset holding a single-quoted ]>", "<!DOCTYPE x [ ']>' ]><!-- '>", false},
      {"DOCTYPE, subset holding a comment with ]>", "<!DOCTYPE x [ <!-- ]> --> ]>", false},
      {"DOCTYPE, subset with a declaration", "<!DOCTYPE x [ <!ENTITY e \"v\"> ]>", true},
      {"DOCTYPE, subset ending inside its comment", "<!DOCTYPE x [ <!-- ]>", true},
      {"DOCTYPE, the usual external form",
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
       true},
      // Tags: the same quote rule while the library looks for '>'.
      {"tag, double quote inside a single-quoted value", "<true a='\"'/><!-- \"/>", true},
      {"tag, single quote inside a double-quoted value", "<true a=\"'\"/><!-- '/>", false},
      {"tag, '>' in double quotes", "<true a=\">\"/><!-- -->", true},
      {"tag, '>' in single quotes", "<true a='>'/>", false},
      {"tag, unquoted value", "<true a=b/>", true},
      {"tag, '/' before '>' in quotes", "<array a=\"/\"></array>", true},
      // Comments and CDATA end at the first "-->" or "]]>" for every reader.
      {"comment holding quotes", "<!-- \" ' -->", true},
      {"CDATA outside a value", "<![CDATA[ <!-- ]]>", false},
      {"CDATA in a string, holding a comment opener", "<string><![CDATA[<!--]]></string>", true},
      {"comment in a string, holding an end tag", "<string><!-- </string> --></string>", true},
  };
  std::vector<Case> cases = {
      {"comment holding tags", "<array><!-- </array> -->", "<!-- <array> --></array>", true},
      {"comment that looks closed at once", "<array><!--> </array> -->", "<!--> <array> --></array>", true},
      {"comment inside a string", "<array><string><!-- </string></array><string> --></string>",
       "<string><!-- </string><array><string> --></string></array>", true},
      {"CDATA inside a string", "<array><string><![CDATA[</string></array><string>]]></string>",
       "<string><![CDATA[</string><array><string>]]></string></array>", true},
      {"CDATA inside a key", "<array><key><![CDATA[</key></array><key>]]></key>",
       "<key><![CDATA[</key><array><key>]]></key></array>", true},
      {"processing instruction holding tags", "<array><?pi </array> ?>", "<?pi <array> ?></array>", true},
      {"processing instruction that looks open", "<?><array><!-- ?> -->", "<?></array><!-- ?> -->", true},
      {"DOCTYPE subset holding tags", "<array><!DOCTYPE x [ </array> ]>", "<!DOCTYPE x [ <array> ]></array>",
       true},
      {"quoted tags in an attribute", "<array a=\">\" b=\"</array>\">", "</array>", true},
      {"arrays past the limit", "<array>", "</array>", true},
      {"dictionaries past the limit", "<dict><key>k</key>", "</dict>", true},
      {"empty elements between arrays", "<array><array/><dict/>", "<true/></array>", true},
  };
  // Each token's markup, then an array a comment opener seems to hide from a
  // reader that ended the markup earlier than the library.
  for (const auto &token : tokens) {
    const std::string markup = token.markup;
    cases.push_back({token.name, markup + "<array><!-- -->", markup + "</array><!-- -->", token.deep});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes =
        "<plist><array>" + nested(c.open, "<true/>", c.close, limit + 100) + "</array></plist>";
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    const PropertyList::Value built(node);
    const std::size_t depth = treeDepth(built.get());
    if (c.deep) {
      EXPECT_GT(depth, limit) << "the row no longer shows what it is for";
    }
    if (PropertyList::withinLimits(bytes)) {
      EXPECT_LE(depth, limit) << "the check let the library build a deeper tree";
    }
    if (auto parsed = PropertyList::parse(bytes)) {
      EXPECT_LE(depth, limit);
      EXPECT_EQ(treeDepth(parsed.get()), depth);
    }
  }
}

TEST(PropertyList, ATreeBuiltPastTheLimitsIsFreedWithoutRecursion) {
  // The measure behind the check: trees the library builds from bytes it
  // reads without error, freed with no recursion deeper than a few hundred
  // levels, where a recursive free of the first rows would overflow the stack.
  struct Case {
    const char *name;
    std::string bytes;
  };
  const Case cases[] = {
      {"300,000 arrays", deepXmlArrays()},
      {"300,000 dictionaries", deepXmlDictionaries()},
      {"a wide level among deep ones",
       [] {
         // 100,000 values on the 256th level, where the free cuts the tree.
         std::string wide;
         for (int i = 0; i < 50'000; ++i)
           wide +=
               "<key>a" + std::to_string(i) + "</key><true/><key>b" + std::to_string(i) + "</key><array/>";
         const std::string deep = nested("<array>", "", "</array>", 2'000);
         return xmlPlist(
             nested("<array>", "<dict>" + wide + "<key>c</key>" + deep + "</dict>", "</array>", 254));
       }()},
      {"deep and wide at once", deepAndWideXml()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PropertyList::build(c.bytes));
  }
  // Within the limits the tree is the library's.
  auto root = PropertyList::build(xmlPlist(nested("<array>", "<true/>", "</array>", limit - 1)));
  ASSERT_TRUE(root);
  EXPECT_EQ(treeDepth(root.get()), limit);
}
