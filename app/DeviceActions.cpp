// What the device items of the menu do. Each action asks first (except
// booting a free device), then in the background checks that the lease is
// still what the menu showed and only then acts, and finally shows what went
// wrong, if anything, and refreshes.
#include <exception>
#include <utility>

#include "app/MenuController.hpp"

namespace korvel::app {

namespace {

// Detail text for the stop dialog when the device has an owner, used whether or not the lease is
// also released.
const char *const shownStopDetail =
    "その作業がもう動いていないときだけにしてください。画面を確認している途中なら中断されます。"
    "端末と保存データは消えません。";

// The owner found now, as the texts name it.
std::string currentOwnerText(const std::optional<std::string> &path) {
  // An empty optional means no lease is held now, so it gets the no-lease wording rather than an
  // owner label.
  return path ? Owner(*path).label() : std::string("予約なし");
}

} // namespace

// Activates the desktop first so the dialog comes up in front of other apps, then returns whether
// the user pressed the action button.
bool MenuController::confirm(const std::string &message, const std::string &detail,
                             const std::string &button) {
  platform_.desktop.activate();
  return platform_.dialogs.confirm(message, detail, button);
}

// Runs the work on a background thread, then posts the outcome to the main thread. A failure is
// shown as an alert and the menu is refreshed either way. The controller is held only weakly, so a
// result that arrives after it is gone is dropped.
void MenuController::run(std::function<std::optional<std::string>()> work) {
  platform_.background.run(Priority::deviceAction,
                           [work = std::move(work), &mainThread = platform_.mainThread,
                            done = std::weak_ptr<MenuController *>(self_)] {
                             // Runs off the main thread, so each action's work uses copies of the
                             // stores and services instead of reading the controller.
                             std::optional<std::string> failure = work();
                             mainThread.post([done, failure = std::move(failure)] {
                               auto self = done.lock();
                               if (!self)
                                 return;
                               MenuController &c = **self;
                               if (failure) {
                                 c.platform_.desktop.activate();
                                 c.platform_.dialogs.alert(*failure);
                               }
                               c.refresh();
                             });
                           });
}

// Returns nothing when the lease still names the owner the menu showed, and a message otherwise.
// For example, if "a" was shown and the lease is now empty, nullopt differs from "a", so the
// action is skipped with a message. A slot with no sibling store counts as unchanged.
std::optional<std::string> MenuController::ownerChanged(const Target &target,
                                                        const std::optional<LeaseStore> &ombra,
                                                        const SharedLeaseStore &shared) {
  std::optional<std::string> current;
  try {
    if (target.slot) {
      if (!ombra)
        return std::nullopt;
      auto leases = ombra->leases(target.slot->platform);
      if (auto found = leases.find(target.slot->number); found != leases.end())
        current = found->second;
    } else {
      // Matched as stop and release match it, so the three agree on a name
      // leased under another Unicode spelling.
      auto leases = shared.all();
      if (auto found = SharedLeaseStore::leaseUnder(leases, SharedLeaseStore::key(target.kind, target.name)))
        current = found->owner;
    }
  } catch (const std::exception &error) {
    // A store that cannot be read blocks the action, since the owner cannot be confirmed.
    return std::string("予約を読めなかったので、何もしませんでした（") + error.what() + "）";
  }
  // Two empty optionals compare equal, so a device shown without a lease that is still unleased
  // passes.
  if (current == target.shownOwner)
    return std::nullopt;
  return "確認のあとで「" + target.name + "」の予約が変わったので（今は" + currentOwnerText(current) +
         "）、何もしませんでした。";
}

// The owner check and the stop happen inside the store's stopIfUnchanged, which calls stopDevice
// only if the owner is unchanged. A false result becomes a message, and an exception becomes a
// message naming the error.
std::optional<std::string> MenuController::stopConfirmed(const Target &target, bool alsoFree,
                                                         const std::optional<LeaseStore> &ombra,
                                                         const SharedLeaseStore &shared,
                                                         const DeviceServices &services) {
  auto stopDevice = [&] {
    return services.stop(target.kind, target.name, target.udid, target.androidEndpoint);
  };
  bool stopped = false;
  try {
    if (target.slot) {
      if (!ombra)
        return std::string("予約先を確認できませんでした。");
      stopped = ombra->stopIfUnchanged(target.slot->platform, target.slot->number, target.shownOwner,
                                       alsoFree, stopDevice);
    } else {
      stopped = shared.stopIfUnchanged(target.kind, target.name, target.shownOwner, alsoFree, stopDevice);
    }
  } catch (const std::exception &error) {
    return "「" + target.name + "」の停止処理でエラーが発生しました（" + error.what() + "）";
  }
  if (!stopped)
    return "「" + target.name + "」を停止できませんでした。予約や端末の状態を確認してください。";
  return std::nullopt;
}

// Asks only when the device is leased or its lease is unknown, so a free device boots at once. The
// owner is checked again in the background before booting.
void MenuController::bootFromMenu(const Target &target, const std::optional<Owner> &owner, bool unknown) {
  std::optional<std::string> detail;
  if (owner)
    detail = owner->label() + "が予約中です。";
  else if (unknown)
    detail = "予約状況を確認できません。";
  if (detail && !confirm("「" + target.name + "」を起動しますか？", *detail, "起動する"))
    return;
  run([target, unknown, ombra = ombra_, shared = shared_,
       services = services_]() -> std::optional<std::string> {
    // With an unknown lease there was no shown owner to compare against, so the check is skipped.
    if (!unknown)
      if (auto changed = ownerChanged(target, ombra, shared))
        return changed;
    if (!services.boot(target.kind, target.name, target.udid))
      return "「" + target.name + "」を起動できませんでした。";
    return std::nullopt;
  });
}

// The message depends on whether there is an owner and on alsoFree. The owner check and the stop
// itself are left to stopConfirmed in the background.
void MenuController::stop(const Target &target, bool alsoFree, const std::optional<Owner> &owner) {
  std::string message;
  std::string detail;
  if (owner) {
    message = alsoFree ? owner->label() + "の「" + target.name + "」を止めて、予約を外しますか？"
                       : owner->label() + "が予約している「" + target.name + "」を止めますか？";
    detail = shownStopDetail;
  } else {
    message = "「" + target.name + "」を止めますか？";
    detail = "予約はありませんが、予約せずに使っている作業や、見せたままのプレビューかもしれません。端末と保"
             "存データは消"
             "えません。";
  }
  if (!confirm(message, detail, alsoFree ? "止めて外す" : "止める"))
    return;
  run([target, alsoFree, ombra = ombra_, shared = shared_, services = services_] {
    return stopConfirmed(target, alsoFree, ombra, shared, services);
  });
}

// Does nothing without an owner. It also stops after the dialog if the menu showed no owner path,
// since the release needs one to compare against.
void MenuController::free(const Target &target, const std::optional<Owner> &owner, bool booted) {
  if (!owner)
    return;
  std::string detail = std::string("その作業がもう動いていないときだけ外してください。端末は") +
                       (booted ? "起動したまま" : "止まったまま") + "で、保存データも消えません。";
  // Only sibling slots get this extra note.
  if (booted && target.slot)
    detail +=
        "\nOmbra "
        "の番号は、端末が起動したままだと次の作業が予約できません。止めてよければ「停止して予約を外す」を"
        "使ってください。";
  if (!confirm(owner->label() + "の予約を外しますか？", detail, "外す") || !target.shownOwner)
    return;
  run([target, ombra = ombra_, shared = shared_]() -> std::optional<std::string> {
    const std::string &expected = *target.shownOwner;
    // Starts as freed, but each path below either returns early or replaces it.
    FreeResult result = FreeResult::freed();
    try {
      if (target.slot) {
        // The menu shows slots only with the sibling's store; without it
        // there is nothing to release.
        if (!ombra)
          return std::nullopt;
        result = ombra->free(target.slot->platform, target.slot->number, expected);
      } else {
        result = shared.free(SharedLeaseStore::key(target.kind, target.name), expected);
      }
    } catch (const std::exception &error) {
      return std::string("予約を外せませんでした（") + error.what() + "）";
    }
    // Any other result carries the owner found now, which the message names.
    if (result.kind() == FreeResult::Kind::freed)
      return std::nullopt;
    return "確認のあとで「" + target.name + "」の予約が変わったので（今は" +
           currentOwnerText(result.owner()) + "）、外しませんでした。";
  });
}

// Gathers devices that can be stopped, have no owner and whose lease is known: sibling slots
// first, then the other devices.
std::vector<Target> MenuController::strayTargets(const Snapshot &snapshot) {
  std::vector<Target> targets;
  for (const auto &row : snapshot.rows)
    if (row.canStop() && !row.owner && !row.leaseUnknown)
      targets.push_back(Target::from(row));
  for (const auto &row : snapshot.others)
    if (row.canStop() && !row.owner && !row.leaseUnknown)
      targets.push_back(Target::from(row));
  return targets;
}

// One dialog lists every name, separated by the ideographic comma. A single background run then
// stops them one at a time, each after its own owner check.
void MenuController::stopStrays(const std::vector<Target> &targets) {
  if (targets.empty())
    return;
  std::string names;
  for (const auto &target : targets)
    names += (names.empty() ? "" : "、") + target.name;
  if (!confirm("予約のない起動中の端末を止めますか？",
               names + "\n予約せずに使っている作業や、見せたままのプレビューかもしれません。端末と保存データ"
                       "は消えません。",
               "止める"))
    return;
  run([targets, ombra = ombra_, shared = shared_, services = services_]() -> std::optional<std::string> {
    // One failure does not keep the others running.
    std::string failures;
    // The leases are kept (alsoFree is false). Each failure becomes one line of the alert.
    for (const auto &target : targets)
      if (auto failure = stopConfirmed(target, false, ombra, shared, services))
        failures += (failures.empty() ? "" : "\n") + *failure;
    if (failures.empty())
      return std::nullopt;
    return failures;
  });
}

} // namespace korvel::app
