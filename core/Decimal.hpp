#pragma once
// Decimal integers as outside tools print them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::Decimal {

// An optional sign and decimal digits only (no blanks), within 64 bits; the
// most negative value included.
std::optional<std::int64_t> parseInt64(std::string_view text);

} // namespace korvel::Decimal
