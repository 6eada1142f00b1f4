#pragma once
// The recent claims and releases of shared devices, loaded off the main
// thread from the shared lease store's history. Main thread only; views
// subscribe and re-read events(), loading() and failed() on every change.
#include <memory>
#include <string>
#include <vector>

#include "app/Observers.hpp"
#include "app/Platform.hpp"
#include "core/LeaseHistory.hpp"
#include "core/SharedLeases.hpp"

namespace korvel::app {

// What one history row shows for an event.
struct HistoryRow {
  std::string id;
  bool claimed = false; // the "plus" icon; otherwise the "minus" icon
  std::string device;
  std::string ownerLine; // "tool / name", or the name alone
  std::string action;    // "予約", "解除", "作業フォルダ削除で解除"
  std::string time;      // the short time of the event

  bool operator==(const HistoryRow &) const = default;

  static HistoryRow of(const LeaseEvent &event);
};

class LeaseHistoryModel {
public:
  LeaseHistoryModel(SharedLeaseStore store, MainThread &mainThread, Background &background);
  LeaseHistoryModel(const LeaseHistoryModel &) = delete;
  LeaseHistoryModel &operator=(const LeaseHistoryModel &) = delete;

  // Starts a load unless one runs; returns at once.
  void refresh();

  // The events of the last successful load, newest first.
  const std::vector<LeaseEvent> &events() const { return events_; }
  bool loading() const { return loading_; }
  // Whether the last finished load failed.
  bool failed() const { return failed_; }

  [[nodiscard]] Subscription subscribe(std::function<void()> onChanged) {
    return changed_.subscribe(std::move(onChanged));
  }

private:
  void finishLoad(std::optional<std::vector<LeaseEvent>> loaded);

  SharedLeaseStore store_;
  MainThread &mainThread_;
  Background &background_;
  std::vector<LeaseEvent> events_;
  bool loading_ = false;
  bool failed_ = false;
  Observers changed_;
  // Loads in flight hold this weakly: a result arriving after the model is
  // gone is dropped.
  std::shared_ptr<LeaseHistoryModel *> self_ = std::make_shared<LeaseHistoryModel *>(this);
};

} // namespace korvel::app
