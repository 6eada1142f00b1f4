// The menu model rendered into QMenu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <set>

#include "qt/Contrast.hpp"
#include "qt/IconInk.hpp"
#include "qt/MenuRenderer.hpp"
#include "qt/Symbols.hpp"

using namespace korvel;

namespace {

// Copies the menu's actions, in menu order, into a vector so the tests can index them by position
// and compare the count with an unsigned size.
std::vector<QAction *> actionsOf(QMenu &menu) {
  auto list = menu.actions();
  return {list.begin(), list.end()};
}

// Runs each handler at once, inside the call, so that after trigger() returns, the value set by
// the chosen item can be checked straight away.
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
  // The parent row gets an empty handler; what marks it is the submenu, which the render turns
  // into a child QMenu.
  app::MenuItem withSub = app::MenuItem::actionItem("more", {});
  withSub.submenu = sub;
  menu.items.push_back(withSub);

  auto rendered = qt::MenuRenderer::render(menu, callDirectly);
  auto actions = actionsOf(*rendered);
  // Six items give six actions. The header, the disabled item and the separator each become one
  // action of their own, so the positions below match the model's order.
  ASSERT_EQ(actions.size(), 6u);

  struct Expect {
    QString text;
    bool enabled, separator, checked, bold;
  };
  // Each ampersand comes back doubled, so Qt shows it as written rather than as a mnemonic marker.
  // The tab in "Pixel_7 & co\tx" comes back as a space, and the loop checks that no row gains a
  // shortcut. Only the header is bold.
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
  // Only the item with an image gets an icon; a plain action has none.
  EXPECT_FALSE(actions[4]->icon().isNull());
  EXPECT_TRUE(actions[1]->icon().isNull());
  // A menu draws the icon of its highlighted row in the Active mode.
  const QPalette &palette = rendered->palette();
  // The checkmark's ink follows the menu's palette: window text in the Normal mode, highlighted
  // text in the Active mode.
  EXPECT_EQ(test::inkOf(actions[4]->icon(), QIcon::Normal).rgb(),
            palette.color(QPalette::Active, QPalette::WindowText).rgb());
  EXPECT_EQ(test::inkOf(actions[4]->icon(), QIcon::Active).rgb(),
            palette.color(QPalette::Active, QPalette::HighlightedText).rgb());

  actions[1]->trigger();
  EXPECT_EQ(chosen, 1);
  // The submenu's action runs its handler through the same Invoke, changing chosen from 1 to 2.
  ASSERT_NE(actions[5]->menu(), nullptr);
  auto subActions = actions[5]->menu()->actions();
  ASSERT_EQ(subActions.size(), 1);
  EXPECT_EQ(subActions[0]->text(), "Sub && one");
  subActions[0]->trigger();
  EXPECT_EQ(chosen, 2);
}

// Headers are secondary text, readable in light and dark menus, that the
// arrow keys and the mouse pass over; disabled items stay greyed out.
TEST(MenuRenderer, HeadersAreReadableAndCannotBeChosen) {
  // Headers sit at 0, 3 and 5, actions at 1 and 4, and the disabled item at 2; the indexes below
  // depend on this order.
  app::Menu menu;
  menu.items.push_back(app::MenuItem::headerItem("起動中 · 予約中"));
  menu.items.push_back(app::MenuItem::actionItem("停止する…", [] {}));
  menu.items.push_back(app::MenuItem::disabledItem("読み込み中…"));
  menu.items.push_back(app::MenuItem::headerItem("プロジェクト  korvel"));
  menu.items.push_back(app::MenuItem::actionItem("予約を外す…", [] {}));
  menu.items.push_back(app::MenuItem::headerItem("Git の最終更新  3月5日 5:07"));

  // Shades (light, mid, dark) derived from the button and window colours.
  QPalette dark(QColor(0x3a, 0x3a, 0x3a), QColor(0x2b, 0x2b, 0x2b));
  // All text roles are light, so each row's ink is measured against the dark window colour.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    dark.setColor(role, QColor(0xf2, 0xf2, 0xf2));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  // A mid grey for disabled text gives the disabled item a lower contrast than a header must
  // reach.
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  const QPalette light = QApplication::palette();

  // Each pass sets the application palette before rendering, so the new menu takes it up; the
  // light palette is put back after the loop.
  for (const auto &[name, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
    SCOPED_TRACE(name);
    QApplication::setPalette(palette);
    auto rendered = qt::MenuRenderer::render(menu, callDirectly);
    // The popup and processEvents lay the menu out, so actionGeometry and the grab reflect the
    // drawn rows.
    rendered->popup(QPoint(0, 0));
    QApplication::processEvents();
    const QImage shot = rendered->grab().toImage();
    const auto actions = actionsOf(*rendered);
    auto measured = [&](int index) { return test::inkIn(shot, rendered->actionGeometry(actions[index])); };

    const test::Ink action = measured(1), disabled = measured(2);
    for (int header : {0, 3, 5}) {
      SCOPED_TRACE(header);
      const test::Ink ink = measured(header);
      EXPECT_EQ(ink.background, action.background) << "drawn on the menu's own background";
      // 4.5:1 is the least ratio the readability guidelines allow for body text.
      EXPECT_GE(ink.contrast, 4.5);
      EXPECT_LT(ink.contrast, action.contrast) << "not secondary";
      EXPECT_GT(ink.contrast, disabled.contrast) << "as faint as a disabled item";
      EXPECT_FALSE(actions[header]->isEnabled());
    }
    EXPECT_FALSE(actions[2]->isEnabled());

    // Down and Up stop only at the two actions.
    std::set<QAction *> reached;
    // The set gathers every row the keys land on, whatever wrapping the style does at the ends.
    // Only the two actions may turn up.
    for (int key :
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(rendered.get(), &press);
      reached.insert(rendered->activeAction());
    }
    EXPECT_EQ(reached, (std::set<QAction *>{actions[1], actions[4]}));

    // The mouse over a header highlights nothing.
    for (int header : {0, 3}) {
      // The mouse rests on a header's centre. No header may become active, and the row's commonest
      // colour must stay the menu background; any other colour would mean a highlight was drawn.
      const QPoint centre = rendered->actionGeometry(actions[header]).center();
      QMouseEvent move(QEvent::MouseMove, centre, rendered->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QApplication::sendEvent(rendered.get(), &move);
      EXPECT_NE(rendered->activeAction(), actions[header]);
      EXPECT_EQ(test::inkIn(rendered->grab().toImage(), rendered->actionGeometry(actions[header])).background,
                action.background)
          << "highlighted";
    }
    // The menu is hidden before the next palette, so the next pass starts a fresh menu.
    rendered->hide();
  }
  QApplication::setPalette(light);
}

TEST(Symbols, ButtonIconsKeepTheButtonTextColourUnlessDisabled) {
  // A focused push button draws its icon in the Active mode, on its own
  // unhighlighted face: the menu's highlighted-text colour would vanish there.
  QPalette palette;
  // The Active and Disabled button text colours differ from white highlighted text, so any mode
  // drawn in the highlight colour would fail the checks.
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
  // An unknown name gives a null icon rather than a blank one.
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
        // A quarter of the size plus 2 leaves room to catch overflow. For example, size 13 gives a
        // margin of 5, a canvas 23 logical pixels wide, and 46 device pixels at ratio 2.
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
        // Both start null; |= with a one-pixel rect grows each one to the bounding box of the
        // pixels found.
        QRect ink, outside;
        for (int y = 0; y < canvas.height(); ++y) {
          // Each scan line is read as QRgb because the premultiplied ARGB32 format stores one
          // 32-bit pixel per word. Any alpha above zero counts, so even faint antialiasing outside
          // the square fails.
          const auto *line = reinterpret_cast<const QRgb *>(canvas.constScanLine(y));
          for (int x = 0; x < canvas.width(); ++x)
            if (qAlpha(line[x]) > 0) {
              ink |= QRect(x, y, 1, 1);
              if (!square.contains(x, y))
                outside |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_FALSE(ink.isNull());
        // The message gives the ink's extent relative to the square's corner, in device pixels.
        EXPECT_TRUE(outside.isNull())
            << "ink spans x " << ink.left() - square.left() << ".." << ink.right() - square.left() << ", y "
            << ink.top() - square.top() << ".." << ink.bottom() - square.top() << " of a square of "
            << square.width();
      }
    }
  }
}
