/*
 * Finds when a worktree was last worked in and turns that time into Japanese relative text.
 * lastActivity asks git for the newest commit time and for the worktree's own git directory, stats
 * index and HEAD there, and keeps the latest time it found. describe uses a per-thread ICU
 * formatter and calendar to pick the largest whole calendar unit between the date and now. It
 * falls back to a plain count of minutes when ICU cannot be set up or the formatting fails.
 */
#include "core/Activity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>

#include "core/Shell.hpp"

namespace korvel::Activity {

namespace {

constexpr double gitTimeout = 30;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// strtod needs a terminated string, hence the copy; the whole text must be consumed and the value
// finite, so "12abc", "inf" and "nan" all give nothing.
std::optional<double> number(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  const std::string copy(text);
  char *end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// lstat, like asking the file manager for the item's own attributes.
std::optional<double> modificationTime(const std::string &path) {
  // lstat reads a symbolic link's own time, not its target's; the nanosecond part is added as a
  // fraction, so 5 s and 250000000 ns give 5.25.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    return std::nullopt;
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

// The formatter and calendar are costly to build and not thread-safe to share,
// so each thread keeps its own.
struct Formatting {
  std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
  std::unique_ptr<icu::Calendar> calendar;

  Formatting() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale japanese("ja_JP");
    auto made = std::make_unique<icu::RelativeDateTimeFormatter>(japanese, nullptr, UDAT_STYLE_LONG,
                                                                 UDISPCTX_CAPITALIZATION_NONE, status);
    // A part that fails to build stays null, and describe uses ICU only when both parts exist.
    if (U_SUCCESS(status))
      formatter = std::move(made);
    status = U_ZERO_ERROR;
    calendar.reset(icu::Calendar::createInstance(icu::TimeZone::createDefault(), japanese, status));
    if (U_FAILURE(status))
      calendar.reset();
  }
};

// The largest calendar unit in which date lies at least one whole unit before
// now, and how many: the choice the platform's relative formatter makes.
std::pair<double, URelativeDateTimeUnit> largestUnit(icu::Calendar &calendar, double date, double now) {
  static constexpr std::pair<UCalendarDateFields, URelativeDateTimeUnit> units[] = {
      {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
      {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  };
  UErrorCode status = U_ZERO_ERROR;
  // ICU counts in milliseconds. fieldDifference also moves the calendar forward by the units it
  // counts, so each smaller field measures only what the larger ones left: a date 90 minutes back
  // gives 0 years, months, weeks and days, then 1 hour.
  calendar.setTime(date * 1000.0, status);
  for (auto [field, unit] : units) {
    int32_t count = calendar.fieldDifference(now * 1000.0, field, status);
    if (U_FAILURE(status))
      break;
    if (count != 0)
      return {count, unit};
  }
  // Reached on an ICU error or when every field is 0, as for a gap under one second.
  return {std::floor(now - date), UDAT_REL_UNIT_SECOND};
}

} // namespace

std::optional<double> lastActivity(const std::string &worktree) {
  std::vector<double> dates;
  // %ct is the committer time of HEAD's commit in Unix seconds; a repository with no commits
  // yields no number and adds nothing.
  if (auto log = Shell::git({"-C", worktree, "log", "--no-show-signature", "-1", "--format=%ct"}, gitTimeout))
    if (auto commit = number(trimmed(*log)))
      dates.push_back(*commit);
  // --absolute-git-dir names this worktree's own git directory, so the index and HEAD stat'ed are
  // the worktree's, not the main checkout's.
  if (auto answer = Shell::git({"-C", worktree, "rev-parse", "--absolute-git-dir"}, gitTimeout)) {
    const std::string gitDir(trimmed(*answer));
    if (!gitDir.empty())
      for (const char *name : {"index", "HEAD"})
        if (auto modified = modificationTime(gitDir + "/" + name))
          dates.push_back(*modified);
  }
  if (dates.empty())
    return std::nullopt;
  return *std::max_element(dates.begin(), dates.end());
}

std::string describe(std::optional<double> date, double now) {
  if (!date)
    return "";
  // A date in the future also lands here, since the difference is negative.
  if (now - *date < 60)
    return "いま作業中";
  static thread_local Formatting formatting;
  std::string text;
  if (formatting.formatter && formatting.calendar) {
    auto [count, unit] = largestUnit(*formatting.calendar, *date, now);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString formatted;
    // The count is negated so the formatter speaks of the past rather than the future.
    formatting.formatter->formatNumeric(-count, unit, formatted, status);
    if (U_SUCCESS(status))
      formatted.toUTF8String(text);
  }
  // The division truncates, so a gap of 150 seconds gives 2.
  if (text.empty()) // no ICU data: still say something true
    text = std::to_string(static_cast<long long>((now - *date) / 60)) + " 分前";
  return text + "に作業";
}

} // namespace korvel::Activity
