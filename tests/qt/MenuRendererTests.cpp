// The menu model rendered into QMenu.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include "qt/IconInk.hpp"
#include "qt/MenuRenderer.hpp"
#include "qt/Symbols.hpp"

using namespace korvel;

namespace {

std::vector<QAction *> actionsOf(QMenu &menu) {
  auto list = menu.actions();
  return {list.begin(), list.end()};
}

const qt::MenuRenderer::Invoke callDirectly = [](std::function<void()> handler) { handler(); };

} // namespace

TEST(MenuRenderer, RendersTitlesStatesChecksAndSubmenus) {
  int chosen = 0;
  auto sub = std::make_shared<app::Menu>();
  sub->items.push_back(app::MenuItem::actionItem("Sub & one", [&] { chosen = 2; }));
  app::Menu menu;
  menu.items.push_back(app::MenuItem::headerItem("A & B"));
  menu.items.push_back(app::MenuItem::actionItem("Pixel_7 & co\tx", [&] { chosen = 1; }));
  menu.items.push_back(app::MenuItem::disabledItem("読み込み中…"));
  menu.items.push_back(app::MenuItem::separatorItem());
  app::MenuItem checked = app::MenuItem::actionItem("checked", [] {});
  checked.checked = true;
  checked.image = "checkmark";
  menu.items.push_back(checked);
  app::MenuItem withSub = app::MenuItem::actionItem("more", {});
  withSub.submenu = sub;
  menu.items.push_back(withSub);

  auto rendered = qt::MenuRenderer::render(menu, callDirectly);
  auto actions = actionsOf(*rendered);
  ASSERT_EQ(actions.size(), 6u);

  struct Expect {
    QString text;
    bool enabled, separator, checked, bold;
  };
  const Expect expected[] = {
      {"A && B", false, false, false, true},       {"Pixel_7 && co x", true, false, false, false},
      {"読み込み中…", false, false, false, false}, {"", true, true, false, false},
      {"checked", true, false, true, false},       {"more", true, false, false, false},
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actions[i]->text(), expected[i].text);
    EXPECT_EQ(actions[i]->isEnabled(), expected[i].enabled);
    EXPECT_EQ(actions[i]->isSeparator(), expected[i].separator);
    EXPECT_EQ(actions[i]->isChecked(), expected[i].checked);
    EXPECT_EQ(actions[i]->font().bold(), expected[i].bold);
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
  EXPECT_FALSE(actions[4]->icon().isNull());
  EXPECT_TRUE(actions[1]->icon().isNull());
  // A menu draws the icon of its highlighted row in the Active mode.
  const QPalette &palette = rendered->palette();
  EXPECT_EQ(test::inkOf(actions[4]->icon(), QIcon::Normal).rgb(),
            palette.color(QPalette::Active, QPalette::WindowText).rgb());
  EXPECT_EQ(test::inkOf(actions[4]->icon(), QIcon::Active).rgb(),
            palette.color(QPalette::Active, QPalette::HighlightedText).rgb());

  actions[1]->trigger();
  EXPECT_EQ(chosen, 1);
  ASSERT_NE(actions[5]->menu(), nullptr);
  auto subActions = actions[5]->menu()->actions();
  ASSERT_EQ(subActions.size(), 1);
  EXPECT_EQ(subActions[0]->text(), "Sub && one");
  subActions[0]->trigger();
  EXPECT_EQ(chosen, 2);
}

TEST(Symbols, ButtonIconsKeepTheButtonTextColourUnlessDisabled) {
  // A focused push button draws its icon in the Active mode, on its own
  // unhighlighted face: the menu's highlighted-text colour would vanish there.
  QPalette palette;
  palette.setColor(QPalette::Active, QPalette::ButtonText, QColor(20, 30, 40));
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
  palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
  for (const char *name : {"arrow.clockwise", "checkmark", "doc.on.doc"}) {
    SCOPED_TRACE(name);
    const QIcon icon = qt::Symbols::buttonIcon(name, palette);
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
      EXPECT_EQ(test::inkOf(icon, mode).rgb(), QColor(20, 30, 40).rgb()) << mode;
    EXPECT_EQ(test::inkOf(icon, QIcon::Disabled).rgb(), QColor(150, 150, 150).rgb());
  }
  EXPECT_TRUE(qt::Symbols::buttonIcon("no.such.symbol", palette).isNull());
}

// Each symbol drawn into the middle of a larger transparent canvas: no ink
// falls outside its square, at small and large, odd and even sizes, on
// normal and double-density screens.
TEST(Symbols, EverySymbolStaysInsideItsSquare) {
  for (const std::string &name : qt::Symbols::names()) {
    for (const int ratio : {1, 2}) {
      for (const int size : {12, 13, 16, 17, 22, 31, 32, 33, 48, 63, 64, 65, 96, 127, 128}) {
        SCOPED_TRACE(name + " at " + std::to_string(size) + " px, ratio " + std::to_string(ratio));
        const int margin = size / 4 + 2;
        QImage canvas((size + 2 * margin) * ratio, (size + 2 * margin) * ratio,
                      QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        qt::Symbols::paint(painter, name, QRectF(margin, margin, size, size), Qt::black);
        painter.end();

        // In device pixels.
        const QRect square(margin * ratio, margin * ratio, size * ratio, size * ratio);
        QRect ink, outside;
        for (int y = 0; y < canvas.height(); ++y) {
          const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
          for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(line[x]) > 0) {
              ink |= QRect(x, y, 1, 1);
              if (!square.contains(x, y))
                outside |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_FALSE(ink.isNull());
        EXPECT_TRUE(outside.isNull())
            << "ink spans x " << ink.left() - square.left() << ".." << ink.right() - square.left() << ", y "
            << ink.top() - square.top() << ".." << ink.bottom() - square.top() << " of a square of "
            << square.width();
      }
    }
  }
}
