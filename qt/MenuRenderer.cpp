#include "qt/MenuRenderer.hpp"

#include <map>
#include <utility>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>

#include "qt/Symbols.hpp"

namespace korvel::qt::MenuRenderer {

namespace {

// Icons drawn during one render, by symbol and palette: a menu of many devices
// repeats a few symbols, and drawing each takes three pixmaps. Kept for one
// render only, so a changed palette or theme is drawn afresh next time.
using IconCache = std::map<std::pair<std::string, qint64>, QIcon>;

const QIcon &cachedIcon(IconCache &icons, const std::string &name, const QPalette &palette) {
  auto [found, fresh] = icons.try_emplace({name, palette.cacheKey()});
  if (fresh)
    found->second = Symbols::icon(name, palette);
  return found->second;
}

void fill(QMenu &target, const app::Menu &menu, const Invoke &invoke, IconCache &icons) {
  for (const app::MenuItem &item : menu.items) {
    switch (item.kind) {
    case app::MenuItem::Kind::separator:
      target.addSeparator();
      continue;
    case app::MenuItem::Kind::header: {
      // QMenu::addSection draws nothing in some styles; bold text that
      // cannot be chosen reads as a header everywhere.
      QAction *header = target.addAction(literalTitle(item.title));
      QFont font = header->font();
      font.setBold(true);
      header->setFont(font);
      header->setEnabled(false);
      continue;
    }
    case app::MenuItem::Kind::plain:
      break;
    }

    QAction *action = nullptr;
    if (item.submenu) {
      auto *submenu = new QMenu(&target); // owned by the parent menu
      fill(*submenu, *item.submenu, invoke, icons);
      submenu->setTitle(literalTitle(item.title));
      action = target.addMenu(submenu);
    } else {
      action = target.addAction(literalTitle(item.title));
      if (item.handler)
        QObject::connect(action, &QAction::triggered, action,
                         [invoke, handler = item.handler] { invoke(handler); });
    }
    action->setEnabled(item.enabled);
    if (item.checked) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (!item.image.empty()) {
      action->setIcon(cachedIcon(icons, item.image, target.palette()));
      action->setIconVisibleInMenu(true);
    }
  }
}

} // namespace

std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke) {
  auto result = std::make_unique<QMenu>();
  IconCache icons;
  fill(*result, menu, invoke, icons);
  return result;
}

QString literalTitle(const std::string &title) {
  QString text = QString::fromStdString(title);
  // "&" marks a mnemonic and a tab starts the shortcut column.
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text;
}

} // namespace korvel::qt::MenuRenderer
