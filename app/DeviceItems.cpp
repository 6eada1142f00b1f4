// One device in the menu: its title line with state and owner, its icon, and
// a submenu with the device's details and the actions that fit its state.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/MenuController.hpp"

namespace korvel::app {

namespace {

// Measured in user-perceived characters. Longer names are cut to one less than this and end with
// an ellipsis.
constexpr int ownerNameLimit = 24;

// The pieces in one string, allocated once.
std::string joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces)
    out += piece;
  return out;
}

} // namespace

// Setting slot sends every action on this target through the sibling's lease store.
Target Target::from(const SlotRow &row) {
  Target target;
  target.kind = korvel::kind(row.platform);
  target.name = row.deviceName;
  target.udid = row.udid;
  target.androidEndpoint = row.androidEndpoint;
  target.slot = Slot{row.platform, row.slot};
  if (row.owner)
    target.shownOwner = row.owner->path;
  return target;
}

// Leaves slot empty, so actions go through the shared lease store.
Target Target::from(const DeviceRow &row) {
  Target target;
  target.kind = row.kind;
  target.name = row.name;
  target.udid = row.udid;
  target.androidEndpoint = row.androidEndpoint;
  if (row.owner)
    target.shownOwner = row.owner->path;
  return target;
}

// Example: a name of 30 characters gives count 30, which is above 24. The cut falls at the end of
// the 23rd character, so 23 characters plus "…" are shown. A name of 24 characters is kept whole
// even when its bytes exceed 24. If the break iterator could not be made, the name is never cut.
std::string ownerDisplayText(const Owner &owner) {
  std::string name = owner.name;
  // No more bytes than the limit means no more characters either.
  if (name.size() > std::size_t(ownerNameLimit)) {
    // Count what a person sees as one character: a base with its combining
    // marks, an emoji sequence, a flag. The iterator is made once per thread.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> made(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      // A failed creation yields null, and the name is then shown in full.
      return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (breaks) {
      // Break offsets are UTF-16 indices, so the cut is applied to the UnicodeString rather than
      // to the UTF-8 bytes.
      icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
      breaks->setText(text);
      int count = 0;
      int32_t cut = 0;
      for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
        ++count;
        if (count == ownerNameLimit - 1)
          cut = end;
      }
      if (count > ownerNameLimit) {
        name.clear();
        text.tempSubString(0, cut).toUTF8String(name);
        name += "…";
      }
    }
  }
  // The tool prefix is not counted against the limit.
  return owner.tool ? joined({*owner.tool, " / ", name}) : name;
}

// Returns an empty string if the ICU formatter could not be built. The lock is needed because
// every caller shares one formatter and each call changes its time zone.
std::string lastActivityText(double unixSeconds) {
  // Built once: the pattern generator loads locale data.
  static std::mutex mutex;
  static std::unique_ptr<icu::SimpleDateFormat> format = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale japanese("ja_JP");
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(japanese, status));
    if (U_FAILURE(status))
      return std::unique_ptr<icu::SimpleDateFormat>();
    // A skeleton of abbreviated month, day, the locale's preferred hour and minutes. The generator
    // turns it into the Japanese locale's pattern.
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status);
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, japanese, status);
    if (U_FAILURE(status))
      return std::unique_ptr<icu::SimpleDateFormat>();
    return made;
  }();
  std::lock_guard lock(mutex);
  if (!format)
    return {};
  // Re-read on each call, so a change to the system zone shows up without rebuilding the
  // formatter.
  format->adoptTimeZone(icu::TimeZone::createDefault()); // the zone in force now
  icu::UnicodeString formatted;
  // ICU dates are in milliseconds since the epoch.
  format->format(unixSeconds * 1000.0, formatted);
  std::string result;
  formatted.toUTF8String(result);
  return result;
}

// Adds the measured size in full-width brackets when a disk key is given and the size is known,
// and otherwise returns the text unchanged.
std::string MenuController::sizeText(const std::string &text,
                                     const std::optional<std::string> &diskKey) const {
  if (diskKey) {
    auto size = diskSizes_.find(*diskKey);
    if (size != diskSizes_.end())
      return joined({text, "（", DiskUsage::format(size->second), "）"});
  }
  return text;
}

// The controller comes from the shared record's weak reference, so a click after the controller is
// gone does nothing.
std::function<void()> MenuController::deviceAction(std::shared_ptr<const ShownDevice> shown,
                                                   void (*action)(MenuController &, const ShownDevice &)) {
  return [shown = std::move(shown), action] {
    // Copies first: the action may replace the menu that holds this handler.
    auto keep = shown;
    auto run = action;
    if (auto self = keep->controller.lock())
      run(**self, *keep);
  };
}

// The title is only the name for a compact row whose lease is known. Otherwise it adds the state
// and the owner or lease word. Compact rows get an icon only when the lease is unknown.
MenuItem MenuController::item(std::string header, Target target, bool exists, bool booted, bool canStop,
                              const std::optional<Owner> &owner, std::optional<double> lastActivity,
                              bool unknown, bool canBoot, bool compact, bool inventoryUnknown) const {
  const std::string_view stateText = inventoryUnknown ? "端末の状態は未確認"
                                     : !exists        ? "端末なし"
                                     : booted         ? "起動中"
                                                      : "停止中";
  const std::string_view leaseWord = unknown ? "予約不明" : owner ? "予約中" : "予約なし";

  MenuItem row;
  if (compact && !unknown)
    row.title = target.name;
  else if (owner)
    row.title = joined({target.name, "  ", stateText, " · ", ownerDisplayText(*owner)});
  else
    row.title = joined({target.name, "  ", stateText, " · ", unknown ? "予約不明" : "予約なし"});
  if (!compact)
    row.image = !exists || unknown ? "exclamationmark.circle" : booted ? "circle.fill" : "circle";
  else if (unknown)
    row.image = "exclamationmark.circle";
  row.submenu = deviceSubmenu(std::move(header), std::move(target), booted, canStop, owner, lastActivity,
                              unknown, canBoot, stateText, leaseWord);
  return row;
}

// Builds header lines (the caller's header, state, project and branch, owner, last activity), then
// a separator if any action could apply, then the actions. With an unknown lease the menu holds
// information only.
std::shared_ptr<Menu> MenuController::deviceSubmenu(std::string header, Target target, bool booted,
                                                    bool canStop, const std::optional<Owner> &owner,
                                                    std::optional<double> lastActivity, bool unknown,
                                                    bool canBoot, std::string_view stateText,
                                                    std::string_view leaseWord) const {
  auto menu = std::make_shared<Menu>();
  // Project and branch are shown only when the owner's path is a known worktree.
  auto details = owner ? worktrees_.find(owner->path) : worktrees_.end();
  const bool separated = canBoot || canStop || owner;
  const bool actions = !unknown;
  // Exactly the items below: a device's submenu is small and there are many.
  auto &items = menu->items;
  // The count must match the pushes below, item for item: header and state, the owner block, the
  // separator and the actions.
  items.reserve(2 + (owner ? (details != worktrees_.end() ? 2 : 0) + 1 + (lastActivity ? 1 : 0) : 0) +
                (separated ? 1 : 0) +
                (actions ? (canBoot ? 1 : 0) + (canStop ? 1 : 0) + (owner ? (canStop ? 1 : 0) + 3 : 0) : 0));
  items.push_back(MenuItem::headerItem(std::move(header)));
  items.push_back(MenuItem::headerItem(joined({stateText, " · ", leaseWord})));
  if (owner) {
    if (details != worktrees_.end()) {
      items.push_back(MenuItem::headerItem(joined({"プロジェクト  ", details->second.project})));
      items.push_back(MenuItem::headerItem(joined({"ブランチ  ", details->second.branch})));
    }
    items.push_back(MenuItem::headerItem(joined({"予約者  ", owner->label()})));
    if (lastActivity) {
      // Many leases share a worktree, so one rebuild formats each moment once.
      auto [text, fresh] = activityTexts_.try_emplace(*lastActivity);
      if (fresh)
        text->second = "Git の最終更新  " + lastActivityText(*lastActivity);
      items.push_back(MenuItem::headerItem(text->second));
    }
  }
  if (separated)
    items.push_back(MenuItem::separatorItem());
  if (!actions)
    return menu;
  // The row's actions share one record of the target and owner as the menu
  // showed them.
  auto shown = std::make_shared<const ShownDevice>(ShownDevice{self_, std::move(target), owner, booted});
  if (canBoot)
    items.push_back(MenuItem::actionItem(owner ? "起動する…" : "起動する",
                                         deviceAction(shown, [](MenuController &c, const ShownDevice &s) {
                                           c.bootFromMenu(s.target, s.owner, false);
                                         })));
  if (canStop)
    items.push_back(
        MenuItem::actionItem("停止する…", deviceAction(shown, [](MenuController &c, const ShownDevice &s) {
                               c.stop(s.target, false, s.owner);
                             })));
  if (owner) {
    if (canStop)
      items.push_back(MenuItem::actionItem("停止して予約を外す…",
                                           deviceAction(shown, [](MenuController &c, const ShownDevice &s) {
                                             c.stop(s.target, true, s.owner);
                                           })));
    items.push_back(
        MenuItem::actionItem("予約を外す…", deviceAction(shown, [](MenuController &c, const ShownDevice &s) {
                               c.free(s.target, s.owner, s.booted);
                             })));
    items.push_back(MenuItem::separatorItem());
    items.push_back(
        MenuItem::actionItem("作業フォルダを Finder で開く",
                             deviceAction(std::move(shown), [](MenuController &c, const ShownDevice &s) {
                               const std::string &path = s.owner->path;
                               std::error_code ignored;
                               // Opens the folder only if it is still a directory. Errors count as
                               // absent.
                               if (std::filesystem::is_directory(path, ignored))
                                 c.platform_.desktop.openFolder(path);
                             })));
  }
  return menu;
}

} // namespace korvel::app
