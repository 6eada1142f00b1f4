/*
 * Builds the history model at construction and asks the platform for the window on the first show,
 * then refreshes on every show.
 */
#include "app/LeaseHistoryWindow.hpp"

#include <utility>

namespace korvel::app {

LeaseHistoryWindow::LeaseHistoryWindow(SharedLeaseStore store, Platform &platform)
    : platform_(platform), model_(std::move(store), platform.mainThread, platform.background) {}

void LeaseHistoryWindow::show() {
  if (!window_)
    window_ = platform_.windows.historyWindow(model_);
  window_->show();
  model_.refresh();
}

} // namespace korvel::app
