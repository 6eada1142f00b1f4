#pragma once
// Parsing and the exact written forms of the state files. The files need
// " : " spacing, "\/" escapes and integral doubles without ".0", which no
// library prints, so the writer is ours.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::Json {

enum class Style {
  compact, // no white space at all
  pretty,  // one member per line, two-space indent, " : " after names
};

// How many arrays and objects may be open at once, in what is read and what
// is written. Real state files nest three or four levels; without a limit a
// file of nothing but "[" costs gigabytes of memory on read, and a deep value
// crashes the recursive writer.
inline constexpr std::size_t maxDepth = 512;

// Absent when the bytes are not one valid JSON value (an empty input
// included) or nest deeper than maxDepth; deep input is refused while it is
// being parsed, before its tree is built. Top-level scalars are accepted;
// callers check the type.
std::optional<nlohmann::json> parse(std::string_view bytes);

// The parser's failure, for callers that pass it on to a person.
class ParseError : public std::runtime_error {
public:
  ParseError();
};

// Like parse, but throws ParseError.
nlohmann::json parseOrThrow(std::string_view bytes);

// Objects of nlohmann::json are written with their keys sorted (by UTF-8
// bytes); objects of ordered_json in insertion order. Every "/" in a string
// is written as "\/". Non-ASCII text is written as UTF-8. A value nested
// deeper than maxDepth throws TooDeep: it could not be read back.
std::string write(const nlohmann::json &value, Style style);
std::string write(const nlohmann::ordered_json &value, Style style);

// The writer's refusal of a value nested deeper than maxDepth.
class TooDeep : public std::runtime_error {
public:
  TooDeep();
};

// Seconds between 1970-01-01 and 2001-01-01 00:00:00 UTC, the epoch of the
// compact state files' times.
inline constexpr double referenceDateOffset = 978307200.0;

} // namespace korvel::Json
