/*
 * Backs the shared-device settings window: it reads the configured pools, discovers devices on a
 * background thread, and lets the user move device names between pools before saving. reload posts
 * the discovery result back to the main thread, where finishLoad stores it, but only while the
 * current loadToken_ is alive. setPool edits selection_ and records each device's last pool in
 * lastPool_. sections and makeRow turn the inventory, selection_ and lastPool_ into rows for the
 * view. Every change calls changed_.notify so subscribers redraw, and save writes selection_ and
 * then runs the save and close callbacks.
 */
#include "app/PoolSettingsModel.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/SharedLeases.hpp"

namespace korvel::app {

namespace {

// One row of sectionTexts: the section's heading, the device kind it lists, a pointer to the
// PoolInventory flag saying whether that kind could be listed, and the recovery advice added when
// it could not.
struct SectionTexts {
  const char *title;
  DeviceKind kind;
  bool PoolInventory::*available;
  const char *recovery;
};

// Gives the section order in sections(): iOS first, then Android.
const SectionTexts sectionTexts[] = {
    {"iOS シミュレーター", DeviceKind::ios, &PoolInventory::iosAvailable,
     "Xcode の選択と iOS ランタイムを確認してください。"},
    {"Android エミュレーター", DeviceKind::android, &PoolInventory::androidAvailable,
     "Android Studio の SDK と Emulator の設定を確認してください。"},
};

} // namespace

PoolSettingsModel::PoolSettingsModel(std::string directory, MainThread &mainThread, Background &background,
                                     Desktop &desktop, std::function<void()> onSave,
                                     std::function<void()> onClose, Discover discover)
    : directory_(std::move(directory)), mainThread_(mainThread), background_(background), desktop_(desktop),
      onSave_(std::move(onSave)), onClose_(std::move(onClose)), discover_(std::move(discover)) {}

// A configuration read error returns at once and never starts discovery; otherwise discovery runs
// in the background while loading_ stays true.
void PoolSettingsModel::reload() {
  loading_ = true;
  loadError_.reset();

  std::optional<DevicePools> configured;
  try {
    configured = DevicePools::configuration(directory_);
  } catch (...) {
    // The reader's own text names files and parser positions; the window
    // says what to do instead.
    inventory_.reset();
    loadError_ = loadErrorText;
    loading_ = false;
    changed_.notify();
    return;
  }
  // Notifies before discovery starts so the view can show the loading state and any cleared error.
  changed_.notify();

  // Only a weak copy of the token travels with the job, so cancelLoads or destroying the model
  // makes the result be dropped.
  std::weak_ptr<int> token = loadToken_;
  background_.run(Priority::userInitiated, [token, configured = std::move(configured), discover = discover_,
                                            directory = directory_, &mainThread = mainThread_,
                                            this]() mutable {
    // Runs on the background thread and blocks there; it only uses values copied into the lambda.
    PoolInventory found = discover(directory);
    mainThread.post([token, configured = std::move(configured), found = std::move(found), this]() mutable {
      // Checked on the main thread, where the model is destroyed: a live
      // token means a live model.
      if (token.expired())
        return;
      finishLoad(std::move(configured), std::move(found));
    });
  });
}

void PoolSettingsModel::finishLoad(std::optional<DevicePools> configured, PoolInventory found) {
  // The selection is chosen only when there is no inventory yet, which is the first load or the
  // one after a read error cleared it. Later reloads replace the inventory but keep the user's
  // unsaved edits.
  if (!inventory_)
    selection_ = configured ? std::move(*configured) : found.initialSelection();
  inventory_ = std::move(found);
  loading_ = false;
  changed_.notify();
}

// Replacing the shared token expires every weak copy held by running jobs, so their results are
// ignored.
void PoolSettingsModel::cancelLoads() { loadToken_ = std::make_shared<int>(0); }

std::optional<Devices::Pool> PoolSettingsModel::selectedPool(const std::string &name, DeviceKind kind) const {
  for (auto pool : Devices::allPools) {
    if (Devices::kind(pool) != kind)
      continue;
    // Pools are scanned in Devices::allPools order, so a name listed in two pools of this kind
    // reports the first one.
    const auto &names = selection_[pool];
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string &n) { return sameDeviceName(n, name); }))
      return pool;
  }
  return std::nullopt;
}

void PoolSettingsModel::setPool(std::optional<Devices::Pool> pool, const std::string &name, DeviceKind kind) {
  // If both current and pool are empty, the early return fires; this is what lets the lastPool_
  // line below dereference current when pool is empty.
  const auto current = selectedPool(name, kind);
  if (current == pool)
    return;
  if (current) {
    // The list is copied, filtered and written back through set, because selection_ is changed
    // only that way. Every entry matching the name is removed, including a duplicate.
    auto names = selection_[*current];
    std::erase_if(names, [&](const std::string &n) { return sameDeviceName(n, name); });
    selection_.set(*current, std::move(names));
  }
  if (pool) {
    auto names = selection_[*pool];
    names.push_back(name);
    selection_.set(*pool, std::move(names));
  }
  // Remembers the pool the device went into, or the pool it just left when it is unticked, so that
  // effectivePool can offer that pool again.
  lastPool_[SharedLeaseStore::key(kind, name)] = pool ? *pool : *current;
  // Any edit clears a stale save error.
  saveError_.reset();
  changed_.notify();
}

std::optional<Devices::Pool>
PoolSettingsModel::effectivePool(const std::string &name, DeviceKind kind,
                                 std::optional<Devices::Pool> suggested,
                                 const std::vector<Devices::Pool> &allowed) const {
  return effectivePool(selectedPool(name, kind), name, kind, suggested, allowed);
}

std::optional<Devices::Pool>
PoolSettingsModel::effectivePool(std::optional<Devices::Pool> current, const std::string &name,
                                 DeviceKind kind, std::optional<Devices::Pool> suggested,
                                 const std::vector<Devices::Pool> &allowed) const {
  if (current)
    return current;
  // A remembered pool is used only if it is still among the allowed pools. For example, with
  // lastPool_ holding B and allowed {A, B}, the result is B; with allowed {A}, it falls back to
  // suggested.
  auto remembered = lastPool_.find(SharedLeaseStore::key(kind, name));
  if (remembered != lastPool_.end() &&
      std::find(allowed.begin(), allowed.end(), remembered->second) != allowed.end())
    return remembered->second;
  return suggested;
}

std::size_t PoolSettingsModel::selectedCount() const {
  std::size_t count = 0;
  for (auto pool : Devices::allPools)
    count += selection_[pool].size();
  return count;
}

std::vector<std::pair<Devices::Pool, std::size_t>> PoolSettingsModel::poolCounts() const {
  std::vector<std::pair<Devices::Pool, std::size_t>> counts;
  for (auto pool : Devices::allPools)
    if (!selection_[pool].empty())
      counts.emplace_back(pool, selection_[pool].size());
  return counts;
}

PoolSettingsRow PoolSettingsModel::makeRow(std::string name, DeviceKind kind,
                                           std::optional<Devices::Pool> current,
                                           std::optional<Devices::Pool> suggested,
                                           std::vector<Devices::Pool> allowed,
                                           std::optional<std::string> note, bool missing) const {
  PoolSettingsRow row;
  row.effectivePool = effectivePool(current, name, kind, suggested, allowed);
  row.currentPool = current;
  row.ticked = row.currentPool.has_value();
  row.tickEnabled = row.effectivePool.has_value();
  // With allowed {A, B} and the device in A, the row shows a menu. With allowed {A}, or when the
  // device is in no pool, it shows the pool name as text. With no effective pool it shows nothing.
  if (!row.effectivePool)
    row.display = PoolDisplay::none;
  else if (!row.currentPool || allowed.size() < 2)
    row.display = PoolDisplay::text;
  else
    row.display = PoolDisplay::menu;
  row.name = std::move(name);
  row.kind = kind;
  row.suggested = suggested;
  row.allowed = std::move(allowed);
  row.note = std::move(note);
  row.missing = missing;
  return row;
}

std::vector<PoolSettingsSection> PoolSettingsModel::sections() const {
  std::vector<PoolSettingsSection> result;
  if (!inventory_)
    return result;
  for (const auto &texts : sectionTexts) {
    PoolSettingsSection section;
    section.title = texts.title;
    section.kind = texts.kind;
    section.available = (*inventory_).*texts.available;

    // Names looked up by their canonical form, built once per pass: with
    // thousands of configured names a search per row would cost seconds.
    std::unordered_map<std::string, Devices::Pool> poolOf; // the first pool holding the name
    // try_emplace keeps the first pool in allPools order, which agrees with selectedPool's
    // first-match rule.
    for (auto pool : Devices::allPools)
      if (Devices::kind(pool) == texts.kind)
        for (const auto &name : selection_[pool])
          poolOf.try_emplace(canonicalDeviceName(name), pool);
    auto currentPool = [&](const std::string &name) -> std::optional<Devices::Pool> {
      auto found = poolOf.find(canonicalDeviceName(name));
      if (found == poolOf.end())
        return std::nullopt;
      return found->second;
    };

    // Holds pointers into inventory_->choices; they are valid only while inventory_ is not changed
    // during this call.
    std::vector<const PoolInventory::Choice *> discovered;
    std::unordered_set<std::string> discoveredNames;
    for (const auto &choice : inventory_->choices)
      if (choice.kind == texts.kind) {
        discovered.push_back(&choice);
        discoveredNames.insert(canonicalDeviceName(choice.name));
      }

    // An unavailable listing takes precedence over an empty one.
    if (!section.available)
      section.message = std::string("一覧を取得できません。") + texts.recovery;
    else if (discovered.empty())
      section.message = "利用できる端末がありません";

    for (const auto *choice : discovered)
      section.rows.push_back(makeRow(choice->name, texts.kind, currentPool(choice->name), choice->suggested,
                                     choice->allowed(), choice->note, false));

    // Rows for configured names that were not discovered. A name configured twice yields one row
    // per listing, each showing the first pool that holds it.
    const char *missingNote = section.available ? "端末が見つかりません" : "端末の状態は未確認";
    for (auto pool : Devices::allPools) {
      if (Devices::kind(pool) != texts.kind)
        continue;
      for (const auto &name : selection_[pool])
        if (!discoveredNames.contains(canonicalDeviceName(name)))
          section.rows.push_back(
              makeRow(name, texts.kind, currentPool(name), std::nullopt, {}, missingNote, true));
    }

    // Every row but the last gets a divider; zero or one row gets none.
    for (std::size_t i = 0; i + 1 < section.rows.size(); ++i)
      section.rows[i].dividerAfter = true;
    result.push_back(std::move(section));
  }
  return result;
}

void PoolSettingsModel::save() {
  // Does nothing while loading or before any inventory has arrived, since there is nothing valid
  // to write.
  if (!canSave())
    return;
  try {
    selection_.save(directory_);
  } catch (...) {
    // Lock time-outs, unwritable files and invalid pools all leave the file
    // as it was; the window says where to look rather than the raw error.
    saveError_ = saveErrorText;
    changed_.notify();
    return;
  }
  // On success the save callback runs before the close callback; a failure leaves the window open
  // showing saveErrorText.
  if (onSave_)
    onSave_();
  if (onClose_)
    onClose_();
}

void PoolSettingsModel::close() {
  if (onClose_)
    onClose_();
}

void PoolSettingsModel::copyGuide() {
  desktop_.copyToClipboard(reservationGuide());
  // The guide is copied on every call, but observers are told only the first time, when
  // guideCopied_ changes.
  if (!guideCopied_) {
    guideCopied_ = true;
    changed_.notify();
  }
}

const std::string &PoolSettingsModel::reservationGuide() {
  // Line 2 names the command link under the default state directory with
  // $HOME left for the agent's shell, whatever directory this window uses.
  static const std::string guide =
      "この Git 作業フォルダでPallimoを使ってください。\n"
      "予約コマンド: \"$HOME/Library/Application Support/Korvel/device-lease\"\n"
      "1. 作業に合う種類（ios、duo、ipad、android）で claim-next <種類> "
      "を実行し、返された端末名を使ってください。空きがない場合（終了コード75）は待ってから予約し直してくださ"
      "い。\n"
      "2. 起動する前に check \"<端末名>\" で自分の予約を確認してください。\n"
      "3. 利用が終わり、端末を停止したことを確認してから release \"<端末名>\" で予約を解除してください。";
  return guide;
}

} // namespace korvel::app
