#pragma once
// The short time the windows show for a date: abbreviated month, day, hour
// and minute, in the order and form the user's locale gives those fields
// (no year, no seconds; 12- or 24-hour as the locale prefers).
#include <string>

namespace korvel::app {

// In the default locale and time zone. Main thread only (the formatter is
// built once and kept).
std::string shortTime(double unixSeconds);

// In the given locale and time zone ("en_US", "Asia/Tokyo"); built anew on
// every call.
std::string shortTime(double unixSeconds, const std::string &locale, const std::string &timeZone);

} // namespace korvel::app
