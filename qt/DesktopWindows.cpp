/*
 * Each window request from the application goes to the matching Qt view maker, which builds the
 * view around the given model.
 */
#include "qt/DesktopWindows.hpp"

#include "qt/Windows.hpp"

namespace korvel::qt {

std::unique_ptr<app::WindowView> DesktopWindows::historyWindow(app::LeaseHistoryModel &model) {
  return makeHistoryWindow(model);
}

std::unique_ptr<app::WindowView> DesktopWindows::storageWindow(app::StorageDashboard &model) {
  return makeStorageWindow(model);
}

// The closed callback is moved on to the view maker as it is.
std::unique_ptr<app::WindowView> DesktopWindows::poolSettingsWindow(app::PoolSettingsModel &model,
                                                                    std::function<void()> closed) {
  return makePoolSettingsWindow(model, std::move(closed));
}

} // namespace korvel::qt
