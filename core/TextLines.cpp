/*
 * Three independent helpers for outside text that share no state: split cuts text into non-empty
 * lines at ASCII and Unicode line breaks, isValidUtf8 decodes each sequence to reject malformed
 * input, and parseInt64 accepts only a sign and digits within the signed 64-bit range. The views
 * that split returns point into the caller's text, which must outlive them.
 */
#include "core/TextLines.hpp"

#include <charconv>
#include <limits>

namespace korvel::TextLines {

namespace {

// Length of the line break starting at text[i], or 0 when there is none.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
  // Cast to unsigned so that bytes from 0x80 up compare correctly with the UTF-8 lead values
  // below.
  const auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r')
    return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f')
    return 1;
  // Reads 0 past the end, so a multi-byte break cut off at the end of the text does not count as a
  // break.
  auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  if (c == 0xC2 && at(i + 1) == 0x85)
    return 2; // U+0085
  if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9))
    return 3; // U+2028, U+2029
  return 0;
}

} // namespace

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t length = lineBreakLength(text, i)) {
      // Consecutive breaks leave i equal to start, so "a\n\nb" gives only "a" and "b".
      if (i > start)
        lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size())
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Lead bytes C0 and C1 were already refused above; here E0 80 80 decodes to 0 and is refused
    // as overlong, ED A0 80 is the surrogate 0xD800, and F4 90 80 80 goes past 0x10FFFF.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9')
      return std::nullopt;
  // Parse the magnitude unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maximum + 1)
      return std::nullopt;
    // "-9223372036854775808" has magnitude maximum + 1, which would overflow as a positive int64,
    // so the minimum is returned directly.
    return magnitude == maximum + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maximum)
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

} // namespace korvel::TextLines
