#pragma once
// The window factory of the desktop: one Qt view per window model.
#include "app/Platform.hpp"

namespace korvel::qt {

class DesktopWindows : public app::WindowFactory {
public:
  std::unique_ptr<app::WindowView> historyWindow(app::LeaseHistoryModel &model) override;
  std::unique_ptr<app::WindowView> storageWindow(app::StorageDashboard &model) override;
  std::unique_ptr<app::WindowView> poolSettingsWindow(app::PoolSettingsModel &model,
                                                      std::function<void()> closed) override;
};

} // namespace korvel::qt
