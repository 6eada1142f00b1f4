// Placeholder: a bare window until the storage view exists.
#include <QWidget>

#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"

namespace korvel::qt {

std::unique_ptr<app::WindowView> makeStorageWindow(app::StorageDashboard &) {
  auto window = std::make_unique<QWidget>();
  return std::make_unique<WidgetWindow>(std::move(window));
}

} // namespace korvel::qt
