#include "app/PoolSettingsWindow.hpp"

namespace korvel::app {

PoolSettingsWindow::PoolSettingsWindow(std::string directory, Platform &platform,
                                       PoolSettingsModel::Discover discover)
    : directory_(std::move(directory)), platform_(platform), discover_(std::move(discover)) {}

PoolSettingsWindow::~PoolSettingsWindow() = default;

void PoolSettingsWindow::show(std::function<void()> onSave) {
  if (open_ && open_->view->isVisible()) {
    open_->view->show();
    return;
  }

  auto open = std::make_unique<Open>();
  Open *raw = open.get();
  // The close callback may outlive this window (the view can call it late);
  // it reaches the window only while the window is still the one shown.
  std::weak_ptr<int> alive = open->alive;
  auto closeWindow = [alive, raw] {
    if (alive.expired())
      return;
    raw->model->cancelLoads();
    if (raw->view)
      raw->view->close();
  };
  open->model =
      std::make_unique<PoolSettingsModel>(directory_, platform_.mainThread, platform_.background,
                                          platform_.desktop, std::move(onSave), closeWindow, discover_);
  // Closed from the title bar: a discovery still running lands nowhere.
  open->view = platform_.windows.poolSettingsWindow(*open->model, [alive, raw] {
    if (!alive.expired())
      raw->model->cancelLoads();
  });

  // Drop the previous window before its replacement starts loading.
  open_ = std::move(open);
  open_->model->reload();
  open_->view->show();
}

} // namespace korvel::app
