#include "qt/MenuRenderer.hpp"

#include <utility>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>

#include "qt/Symbols.hpp"

namespace korvel::qt::MenuRenderer {

namespace {

void fill(QMenu &target, const app::Menu &menu, const Invoke &invoke, Icons &icons) {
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
      action->setIcon(icons.icon(item.image, target.palette()));
      action->setIconVisibleInMenu(true);
    }
  }
}

} // namespace

const QIcon &Icons::icon(const std::string &name, const QPalette &palette) {
  // A changed palette (light to dark) draws every symbol afresh.
  if (palette.cacheKey() != palette_) {
    icons_.clear();
    palette_ = palette.cacheKey();
  }
  auto [found, fresh] = icons_.try_emplace(name);
  if (fresh)
    found->second = Symbols::icon(name, palette);
  return found->second;
}

std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke, Icons &icons) {
  auto result = std::make_unique<QMenu>();
  fill(*result, menu, invoke, icons);
  return result;
}

std::unique_ptr<QMenu> render(const app::Menu &menu, const Invoke &invoke) {
  Icons icons;
  return render(menu, invoke, icons);
}

QString literalTitle(const std::string &title) {
  QString text = QString::fromStdString(title);
  // "&" marks a mnemonic and a tab starts the shortcut column.
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  return text;
}

} // namespace korvel::qt::MenuRenderer
