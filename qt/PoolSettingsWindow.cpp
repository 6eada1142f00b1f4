// Placeholder: a bare window until the shared-device settings view exists.
#include <QWidget>

#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"

namespace korvel::qt {

std::unique_ptr<app::WindowView> makePoolSettingsWindow(app::PoolSettingsModel &,
                                                        std::function<void()> closed) {
  auto window = std::make_unique<QWidget>();
  return std::make_unique<WidgetWindow>(std::move(window), std::move(closed));
}

} // namespace korvel::qt
