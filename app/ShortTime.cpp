/*
 * Formats a Unix time as a short month, day, hour and minute string using ICU. makeFormatter asks
 * the locale's pattern generator for the best pattern for that skeleton, in which j picks the
 * locale's 12- or 24-hour form. format then renders the time as UTF-8. The default-locale overload
 * keeps a single static formatter. The other overload builds a new formatter on every call.
 */
#include "app/ShortTime.hpp"

#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace korvel::app {

namespace {

std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const icu::Locale &locale, icu::TimeZone *zone) {
  // Takes ownership of zone at once, so every early failure return deletes it.
  std::unique_ptr<icu::TimeZone> ownedZone(zone);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || !generator)
    return nullptr;
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString("MMMdjm", -1, US_INV), status);
  if (U_FAILURE(status))
    return nullptr;
  // On any ICU failure this returns null, and format then gives an empty string.
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status))
    return nullptr;
  formatter->adoptTimeZone(ownedZone.release());
  return formatter;
}

std::string format(icu::SimpleDateFormat *formatter, double unixSeconds) {
  if (!formatter)
    return {};
  icu::UnicodeString text;
  // ICU takes milliseconds since the epoch, so 1.5 seconds becomes 1500.0.
  formatter->format(unixSeconds * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

} // namespace

std::string shortTime(double unixSeconds) {
  // Building the pattern generator is costly; a window lists up to a hundred
  // of these, so the formatter is made once.
  static const std::unique_ptr<icu::SimpleDateFormat> formatter =
      makeFormatter(icu::Locale::getDefault(), icu::TimeZone::createDefault());
  return format(formatter.get(), unixSeconds);
}

std::string shortTime(double unixSeconds, const std::string &locale, const std::string &timeZone) {
  auto formatter = makeFormatter(icu::Locale(locale.c_str()),
                                 icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  return format(formatter.get(), unixSeconds);
}

} // namespace korvel::app
