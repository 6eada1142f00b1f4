#pragma once
// Renders the application's menu model into a QMenu: titles literally (no
// mnemonics, no shortcut column), headers as bold text that cannot be
// chosen, separators, disabled items, check marks, symbol images, submenus,
// and a handler per actionable item.
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "app/Platform.hpp"

class QMenu;

namespace korvel::qt::MenuRenderer {

// Runs an item's handler; the caller may wrap it (count running handlers).
// The handler is a copy, alive until the call returns whatever happens to
// the menu meanwhile.
using Invoke = std::function<void(std::function<void()> handler)>;

// The menu with its submenus as children, so one delete frees them all.
std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke);

// A title as QAction text that shows exactly the given characters.
QString literalTitle(const std::string &title);

} // namespace korvel::qt::MenuRenderer
