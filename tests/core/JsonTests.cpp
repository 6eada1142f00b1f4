#include <gtest/gtest.h>

#include "core/Json.hpp"

using namespace korvel;

TEST(Json, WrittenForms) {
  struct Case {
    const char *name;
    nlohmann::json value;
    std::string compact, pretty;
  };
  const Case cases[] = {
      {"keys sorted by bytes, slashes escaped", {{"b", "/x/y"}, {"B", 1}, {"a", true}},
       R"({"B":1,"a":true,"b":"\/x\/y"})", "{\n  \"B\" : 1,\n  \"a\" : true,\n  \"b\" : \"\\/x\\/y\"\n}"},
      {"empty containers and nesting", {{"list", nlohmann::json::array()}, {"map", nlohmann::json::object()},
                                        {"n", {{"k", {1, nullptr}}}}},
       R"({"list":[],"map":{},"n":{"k":[1,null]}})",
       "{\n  \"list\" : [],\n  \"map\" : {},\n  \"n\" : {\n    \"k\" : [\n      1,\n      null\n    ]\n  }\n}"},
      {"integral doubles lose their fraction", {1700000000.0, 80.5, 0.1, -3.0, 12},
       "[1700000000,80.5,0.1,-3,12]", "[\n  1700000000,\n  80.5,\n  0.1,\n  -3,\n  12\n]"},
      {"escapes and non-ASCII text", "q\"b\\n\nt\tc\x01 日本語 ✓", R"("q\"b\\n\nt\tc\u0001 日本語 ✓")",
       R"("q\"b\\n\nt\tc\u0001 日本語 ✓")"},
      {"invalid UTF-8 repaired", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\"", "\"a\xEF\xBF\xBD" "b\""},
      {"empty object at the top", nlohmann::json::object(), "{}", "{}"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Json::write(c.value, Json::Style::compact), c.compact) << c.name;
    EXPECT_EQ(Json::write(c.value, Json::Style::pretty), c.pretty) << c.name;
    // What is written parses back to the same value (repaired text aside).
    if (std::string(c.name) != "invalid UTF-8 repaired") {
      EXPECT_EQ(Json::parse(c.compact), c.value) << c.name;
    }
  }
}

TEST(Json, OrderedObjectsKeepInsertionOrder) {
  nlohmann::ordered_json value;
  value["zeta"] = 1;
  value["alpha"] = "/";
  EXPECT_EQ(Json::write(value, Json::Style::compact), R"({"zeta":1,"alpha":"\/"})");
}

TEST(Json, ParseAcceptsOneValueOnly) {
  for (const char *bad : {"", " ", "{", "{} {}", "[1,]", "{'a':1}", "\"\xFF\""})
    EXPECT_EQ(Json::parse(bad), std::nullopt) << bad;
  EXPECT_EQ(Json::parse(" 5 "), nlohmann::json(5));
  EXPECT_EQ(Json::parse(R"({"a":"\/b"})"), (nlohmann::json{{"a", "/b"}}));
  EXPECT_THROW(Json::parseOrThrow("{"), Json::ParseError);
}
