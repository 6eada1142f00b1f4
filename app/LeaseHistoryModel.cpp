/*
 * Turns lease events into display rows and loads the history off the main thread. refresh marks
 * loading and notifies, runs the read in the background, and posts the result to finishLoad on the
 * main thread, which updates state and notifies again. While a load runs, further refresh calls
 * return at once.
 */
#include "app/LeaseHistoryModel.hpp"

#include <optional>
#include <utility>

#include "app/ShortTime.hpp"
#include "core/Owner.hpp"

namespace korvel::app {

HistoryRow HistoryRow::of(const LeaseEvent &event) {
  HistoryRow row;
  row.id = event.id;
  row.claimed = event.action == LeaseEvent::Action::claim;
  row.device = event.device;
  const Owner owner(event.ownerPath);
  // The tool prefix is omitted when the owner path has none.
  row.ownerLine = owner.tool ? *owner.tool + " / " + owner.name : owner.name;
  switch (event.action) {
  case LeaseEvent::Action::claim:
    row.action = "予約";
    break;
  case LeaseEvent::Action::release:
    row.action = "解除";
    break;
  case LeaseEvent::Action::ownerRemoved:
    row.action = "作業フォルダ削除で解除";
    break;
  }
  row.time = shortTime(event.at);
  return row;
}

LeaseHistoryModel::LeaseHistoryModel(SharedLeaseStore store, MainThread &mainThread, Background &background)
    : store_(std::move(store)), mainThread_(mainThread), background_(background) {}

void LeaseHistoryModel::refresh() {
  // Stops overlapping loads. The load in flight will deliver the latest read.
  if (loading_)
    return;
  loading_ = true;
  // Notifies now so views can show the loading state before the result arrives.
  changed_.notify();
  std::weak_ptr<LeaseHistoryModel *> weak = self_;
  // The store is copied into the task. The main thread is captured by reference, so it must
  // outlive the load.
  background_.run(Priority::utility, [store = store_, &mainThread = mainThread_, weak] {
    std::optional<std::vector<LeaseEvent>> loaded;
    try {
      loaded = store.recentEvents();
    } catch (...) {
      // Any failure shows only as `failed`; the window keeps the older list.
    }
    mainThread.post([weak, loaded = std::move(loaded)]() mutable {
      if (auto self = weak.lock())
        (*self)->finishLoad(std::move(loaded));
    });
  });
}

void LeaseHistoryModel::finishLoad(std::optional<std::vector<LeaseEvent>> loaded) {
  loading_ = false;
  // A failed load keeps the previous events and only sets failed_.
  failed_ = !loaded;
  if (loaded)
    events_ = std::move(*loaded);
  changed_.notify();
}

} // namespace korvel::app
