#pragma once
// Renders the application's menu model into a QMenu: titles literally (no
// mnemonics, no shortcut column), headers as bold secondary text that cannot
// be chosen (readable, unlike the greyed-out disabled items), separators,
// disabled items, check marks, symbol images, submenus, and a handler per
// actionable item.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QIcon>
#include <QString>

#include "app/Platform.hpp"

class QMenu;
class QPalette;

namespace korvel::qt::MenuRenderer {

// Runs an item's handler; the caller may wrap it (count running handlers).
// The handler is a copy, alive until the call returns whatever happens to
// the menu meanwhile.
using Invoke = std::function<void(std::function<void()> handler)>;

// Symbol icons kept from one render to the next. Qt keeps the scaled
// pixmaps of every icon it draws in its pixmap cache, by icon: the same icon
// drawn again finds them, a fresh one per render adds new ones each time the
// menu is shown. Holds the icons of one palette at a time.
class Icons {
public:
  const QIcon &icon(const std::string &name, const QPalette &palette);
  std::size_t size() const { return icons_.size(); }

private:
  qint64 palette_ = 0;
  std::map<std::string, QIcon> icons_;
};

// The menu with its submenus as children, so one delete frees them all.
std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke, Icons &icons);
// The same with icons drawn for this render only.
std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke);

// A title as QAction text that shows exactly the given characters.
QString literalTitle(const std::string &title);

} // namespace korvel::qt::MenuRenderer
