#pragma once
// The lease history window's owner: the model from the start, the window
// from the first show(), both kept for the life of the controller.
#include <memory>

#include "app/LeaseHistoryModel.hpp"
#include "app/Platform.hpp"

namespace korvel::app {

class LeaseHistoryWindow {
public:
  LeaseHistoryWindow(SharedLeaseStore store, Platform &platform);

  // Brings the window (built on the first call) to the front, then reads the
  // history again.
  void show();

  LeaseHistoryModel &model() { return model_; }
  bool hasWindow() const { return window_ != nullptr; }

private:
  Platform &platform_;
  LeaseHistoryModel model_;
  std::unique_ptr<WindowView> window_; // after model_: the view goes first
};

} // namespace korvel::app
