#pragma once
// The three windows of the menu-bar application, each a view of a model that
// the application owns. The window factory of the desktop calls these.
#include <functional>
#include <memory>

#include "app/Platform.hpp"

namespace korvel::qt {

std::unique_ptr<app::WindowView> makeHistoryWindow(app::LeaseHistoryModel &model);
std::unique_ptr<app::WindowView> makeStorageWindow(app::StorageDashboard &model);
std::unique_ptr<app::WindowView> makePoolSettingsWindow(app::PoolSettingsModel &model,
                                                        std::function<void()> closed);

} // namespace korvel::qt
