// One device in the menu: its title line with state and owner, its icon, and
// a submenu with the device's details and the actions that fit its state.
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/MenuController.hpp"

namespace korvel::app {

namespace {

constexpr int ownerNameLimit = 24;

MenuItem plainItem(std::string title) {
  MenuItem item;
  item.title = std::move(title);
  return item;
}

} // namespace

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
      return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (breaks) {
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
  return owner.tool ? *owner.tool + " / " + name : name;
}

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
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status);
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, japanese, status);
    if (U_FAILURE(status))
      return std::unique_ptr<icu::SimpleDateFormat>();
    return made;
  }();
  std::lock_guard lock(mutex);
  if (!format)
    return {};
  format->adoptTimeZone(icu::TimeZone::createDefault()); // the zone in force now
  icu::UnicodeString formatted;
  format->format(unixSeconds * 1000.0, formatted);
  std::string result;
  formatted.toUTF8String(result);
  return result;
}

std::string MenuController::sizeText(const std::string &text,
                                     const std::optional<std::string> &diskKey) const {
  if (diskKey) {
    auto size = diskSizes_.find(*diskKey);
    if (size != diskSizes_.end())
      return text + "（" + DiskUsage::format(size->second) + "）";
  }
  return text;
}

MenuItem MenuController::item(const std::string &header, const Target &target, bool exists, bool booted,
                              bool canStop, const std::optional<Owner> &owner,
                              std::optional<double> lastActivity, bool unknown, bool canBoot, bool compact,
                              bool inventoryUnknown) const {
  const std::string stateText = inventoryUnknown ? "端末の状態は未確認"
                                : !exists        ? "端末なし"
                                : booted         ? "起動中"
                                                 : "停止中";
  const std::string leaseWord = unknown ? "予約不明" : owner ? "予約中" : "予約なし";
  const std::string ownerText = owner ? ownerDisplayText(*owner) : unknown ? "予約不明" : "予約なし";

  MenuItem row =
      plainItem(compact && !unknown ? target.name : target.name + "  " + stateText + " · " + ownerText);
  if (!compact)
    row.image = !exists || unknown ? "exclamationmark.circle" : booted ? "circle.fill" : "circle";
  else if (unknown)
    row.image = "exclamationmark.circle";
  row.submenu = deviceSubmenu(header, target, booted, canStop, owner, lastActivity, unknown, canBoot,
                              stateText, leaseWord);
  return row;
}

std::shared_ptr<Menu> MenuController::deviceSubmenu(const std::string &header, const Target &target,
                                                    bool booted, bool canStop,
                                                    const std::optional<Owner> &owner,
                                                    std::optional<double> lastActivity, bool unknown,
                                                    bool canBoot, const std::string &stateText,
                                                    const std::string &leaseWord) const {
  auto menu = std::make_shared<Menu>();
  auto &items = menu->items;
  items.reserve(12);
  items.push_back(MenuItem::headerItem(header));
  items.push_back(MenuItem::headerItem(stateText + " · " + leaseWord));
  if (owner) {
    auto details = worktrees_.find(owner->path);
    if (details != worktrees_.end()) {
      items.push_back(MenuItem::headerItem("プロジェクト  " + details->second.project));
      items.push_back(MenuItem::headerItem("ブランチ  " + details->second.branch));
    }
    items.push_back(MenuItem::headerItem("予約者  " + owner->label()));
    if (lastActivity) {
      // Many leases share a worktree, so one rebuild formats each moment once.
      auto [text, fresh] = activityTexts_.try_emplace(*lastActivity);
      if (fresh)
        text->second = "Git の最終更新  " + lastActivityText(*lastActivity);
      items.push_back(MenuItem::headerItem(text->second));
    }
  }
  if (canBoot || canStop || owner)
    items.push_back(MenuItem::separatorItem());
  if (unknown)
    return menu;
  // Each action carries the target and owner as the menu showed them; the
  // items share one copy.
  struct Shown {
    Target target;
    std::optional<Owner> owner;
    bool booted;
  };
  auto shown = std::make_shared<const Shown>(Shown{target, owner, booted});
  if (canBoot)
    items.push_back(MenuItem::actionItem(
        owner ? "起動する…" : "起動する",
        guarded([shown](MenuController &c) { c.bootFromMenu(shown->target, shown->owner, false); })));
  if (canStop)
    items.push_back(MenuItem::actionItem(
        "停止する…", guarded([shown](MenuController &c) { c.stop(shown->target, false, shown->owner); })));
  if (owner) {
    if (canStop)
      items.push_back(MenuItem::actionItem("停止して予約を外す…", guarded([shown](MenuController &c) {
                                             c.stop(shown->target, true, shown->owner);
                                           })));
    items.push_back(MenuItem::actionItem("予約を外す…", guarded([shown](MenuController &c) {
                                           c.free(shown->target, shown->owner, shown->booted);
                                         })));
    items.push_back(MenuItem::separatorItem());
    items.push_back(MenuItem::actionItem("作業フォルダを Finder で開く", guarded([shown](MenuController &c) {
                                           const std::string &path = shown->owner->path;
                                           std::error_code ignored;
                                           if (std::filesystem::is_directory(path, ignored))
                                             c.platform_.desktop.openFolder(path);
                                         })));
  }
  return menu;
}

} // namespace korvel::app
