#pragma once
// The shared-device settings window object the menu controller keeps: it
// shows the open window again with its edits, or builds a new one with fresh
// state once the previous window was closed.
#include <functional>
#include <memory>
#include <string>

#include "app/Platform.hpp"
#include "app/PoolSettingsModel.hpp"

namespace korvel::app {

class PoolSettingsWindow {
public:
  PoolSettingsWindow(std::string directory, Platform &platform,
                     PoolSettingsModel::Discover discover = PoolInventory::discover);
  PoolSettingsWindow(const PoolSettingsWindow &) = delete;
  PoolSettingsWindow &operator=(const PoolSettingsWindow &) = delete;
  ~PoolSettingsWindow();

  // Brings the visible window to the front (keeping the callback it was
  // built with), or replaces a closed one with a new window that reads the
  // configuration afresh; onSave runs after each successful save.
  void show(std::function<void()> onSave);

  const std::string &directory() const { return directory_; }
  // The state of the window shown last; null before the first show.
  PoolSettingsModel *model() const { return open_ ? open_->model.get() : nullptr; }

private:
  struct Open {
    std::unique_ptr<PoolSettingsModel> model;
    std::unique_ptr<WindowView> view; // declared after the model it draws, so it goes first
    std::shared_ptr<int> alive = std::make_shared<int>(0);
  };

  std::string directory_;
  Platform &platform_;
  PoolSettingsModel::Discover discover_;
  std::unique_ptr<Open> open_;
};

} // namespace korvel::app
