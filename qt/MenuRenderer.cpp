#include "qt/MenuRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QStyleOptionMenuItem>

#include "qt/Symbols.hpp"

namespace korvel::qt::MenuRenderer {

namespace {

constexpr const char *headerProperty = "korvelHeader";

double luminance(const QColor &colour) {
  auto linear = [](float c) { return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast(const QColor &a, const QColor &b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Secondary text: the item text faded towards the menu's background as far
// as readable text allows, 4.5:1, with room for the shading some styles give
// menus. Styles fill menus with Window or Base: both are checked.
QColor headerInk(const QPalette &palette) {
  constexpr double wanted = 4.8;
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  const QColor window = palette.color(QPalette::Active, QPalette::Window);
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  for (int percent = 45; percent > 0; percent -= 5) {
    const float t = float(percent) / 100;
    const QColor ink = QColor::fromRgbF(text.redF() + (window.redF() - text.redF()) * t,
                                        text.greenF() + (window.greenF() - text.greenF()) * t,
                                        text.blueF() + (window.blueF() - text.blueF()) * t);
    if (contrast(ink, window) >= wanted && contrast(ink, base) >= wanted)
      return ink;
  }
  return text;
}

// A header is a disabled action, so the menu neither highlights it nor
// stops on it with the arrow keys, but it is drawn as readable secondary
// text: greyed-out text would say "unavailable" and be hard to read.
class RenderedMenu : public QMenu {
public:
  using QMenu::QMenu;

protected:
  void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override {
    QMenu::initStyleOption(option, action);
    if (!action->property(headerProperty).toBool())
      return;
    option->state |= QStyle::State_Enabled;
    option->state &= ~QStyle::State_Selected;
    const QColor ink = headerInk(option->palette);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        option->palette.setColor(group, role, ink);
  }
};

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
      header->setProperty(headerProperty, true);
      continue;
    }
    case app::MenuItem::Kind::plain:
      break;
    }

    QAction *action = nullptr;
    if (item.submenu) {
      auto *submenu = new RenderedMenu(&target); // owned by the parent menu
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
  auto result = std::make_unique<RenderedMenu>();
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
