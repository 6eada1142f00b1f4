/*
 * Parses a signed decimal integer into int64. The sign is stripped, the remaining text must be all
 * digits, and the magnitude is read as uint64 and then range-checked against int64.
 */
#include "core/Decimal.hpp"

#include <charconv>
#include <limits>

namespace korvel::Decimal {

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
  // A magnitude beyond uint64 makes from_chars report result_out_of_range, giving nullopt.
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > maximum + 1)
      return std::nullopt;
    // Negating max + 1 as int64 would overflow, so the minimum is returned directly. Example:
    // "-9223372036854775808" gives INT64_MIN, "9223372036854775808" gives nullopt, and "-0" gives
    // 0.
    return magnitude == maximum + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > maximum)
    return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

} // namespace korvel::Decimal
