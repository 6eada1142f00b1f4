#pragma once
// Reading the text that outside tools and hand-edited files give us: lines
// split at every line-break character, UTF-8 checks, strict integers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::TextLines {

// Lines split at LF, CR, CRLF, VT, FF, U+0085, U+2028 and U+2029; empty lines
// dropped. The views point into text.
std::vector<std::string_view> split(std::string_view text);

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

// An optional "+" or "-" followed by one or more ASCII digits, and nothing
// else, that fits a signed 64-bit integer.
std::optional<std::int64_t> parseInt64(std::string_view text);

} // namespace korvel::TextLines
