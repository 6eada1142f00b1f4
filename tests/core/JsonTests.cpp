#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// n arrays (or objects with the member "a") around the number 1.
std::string nested(std::size_t n, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += objects ? "{\"a\":" : "[";
  text += '1';
  text.append(n, objects ? '}' : ']');
  return text;
}

// The same as a value, built without recursion (a deep copy would recurse).
nlohmann::json nestedValue(std::size_t n) {
  nlohmann::json root = nlohmann::json::array();
  nlohmann::json *inner = &root;
  for (std::size_t i = 1; i < n; ++i) {
    inner->push_back(nlohmann::json::array());
    inner = &inner->back();
  }
  inner->push_back(1);
  return root;
}

// Bytes of which only a given beginning can be read: the rest lies on pages
// that fault when touched, so any look past the beginning kills the test.
class FencedBytes {
public:
  FencedBytes(const std::string &readable, std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    open_ = (readable.size() + page - 1) / page * page;
    length_ = open_ + (size - readable.size() + page - 1) / page * page;
    void *mapped = ::mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
      throw std::runtime_error("mmap failed");
    base_ = static_cast<char *>(mapped);
    if (::mprotect(base_, open_, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("mprotect failed");
    char *start = base_ + open_ - readable.size();
    std::memcpy(start, readable.data(), readable.size());
    view_ = std::string_view(start, size);
  }
  ~FencedBytes() { ::munmap(base_, length_); }
  FencedBytes(const FencedBytes &) = delete;
  FencedBytes &operator=(const FencedBytes &) = delete;

  std::string_view view() const { return view_; }

private:
  char *base_ = nullptr;
  std::size_t open_ = 0, length_ = 0;
  std::string_view view_;
};

} // namespace

TEST(Json, NestingPastTheLimitIsAParseError) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    auto deepest = Json::parse(nested(Json::maxDepth, objects));
    ASSERT_TRUE(deepest.has_value());
    EXPECT_EQ(Json::write(*deepest, Json::Style::compact), nested(Json::maxDepth, objects));
    EXPECT_EQ(Json::parse(Json::write(*deepest, Json::Style::pretty)), deepest);
    EXPECT_EQ(Json::parse(nested(Json::maxDepth + 1, objects)), std::nullopt);
    EXPECT_EQ(Json::parse("[{}, " + nested(Json::maxDepth, objects) + "]"), std::nullopt);
  }
  // Refused as soon as the limit is passed, not after reading everything
  // into a tree (which took gigabytes): of 30 MiB the parser may read only
  // up to the bracket that opens one level too many.
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    std::string opening;
    for (std::size_t i = 0; i < Json::maxDepth; ++i)
      opening += objects ? "{\"a\":" : "[";
    opening += objects ? '{' : '[';
    const FencedBytes deep(opening, 30u << 20);
    EXPECT_EQ(Json::parse(deep.view()), std::nullopt);
  }
  // The fence holds: the library's own parser, which has no limit, reads on
  // into it.
  const FencedBytes fenced(std::string(Json::maxDepth + 1, '['), 30u << 20);
  EXPECT_DEATH((void)nlohmann::json::accept(fenced.view()), "");
  // A repeated key keeps its last value, as before.
  EXPECT_EQ(Json::parse(R"({"a":1,"a":{"b":[2]}})"), (nlohmann::json{{"a", {{"b", {2}}}}}));
}

// A value that got deeper some other way must not crash a save, nor be
// written where no later read could take it back.
TEST(Json, WriterRefusesValuesPastTheLimit) {
  for (std::size_t depth : {Json::maxDepth + 1, std::size_t{100'000}}) {
    SCOPED_TRACE(depth);
    const nlohmann::json value = nestedValue(depth);
    for (auto style : {Json::Style::compact, Json::Style::pretty})
      EXPECT_THROW(Json::write(value, style), Json::TooDeep);
  }
  EXPECT_STREQ(Json::TooDeep().what(), "データの入れ子が深すぎるため、保存できませんでした。");
}
