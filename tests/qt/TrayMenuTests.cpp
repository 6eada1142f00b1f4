// The status item's menus offscreen: an item chosen by key or mouse, at the
// top or in a device submenu, whose handler shows a modal alert while the
// menu it came from is replaced; and what stays alive over many rebuilds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "qt/TrayStatusItem.hpp"
#include "support/SpinUntil.hpp"

using namespace korvel;
using korvel::test::spinUntil;

namespace {

// What an alert does to the menus around it: a nested event loop that runs
// whatever is queued, deferred deletions included.
void runFakeModal() {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, [&loop] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    loop.quit();
  });
  loop.exec();
}

// Runs the event loop until everything queued so far has run, and then what
// that queued.
void settle() {
  for (int round = 0; round < 2; ++round) {
    QObject marker;
    bool reached = false;
    QTimer::singleShot(0, &marker, [&reached] { reached = true; });
    ASSERT_TRUE(spinUntil([&] { return reached; }));
  }
}

// Finds the menu's action with this text, in the menu itself.
QAction *actionNamed(QMenu &menu, const QString &text) {
  for (QAction *action : menu.actions())
    if (action->text() == text)
      return action;
  return nullptr;
}

void press(QMenu &menu, QAction &action, bool byKey) {
  if (byKey) {
    menu.setActiveAction(&action);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&menu, &key);
    return;
  }
  const QPoint at = menu.actionGeometry(&action).center();
  QMouseEvent down(QEvent::MouseButtonPress, at, menu.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, at, menu.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(&menu, &down);
  QCoreApplication::sendEvent(&menu, &up);
}

} // namespace

TEST(TrayStatusItem, AnItemWhoseHandlerShowsAnAlertRunsAfterItsMenuIsDoneAndTheMenuOutlivesIt) {
  struct Case {
    const char *name;
    bool byKey;
    bool inSubmenu;
  };
  const Case cases[] = {
      {"return on a top item", true, false},
      {"click on a top item", false, false},
      {"return on a device submenu's item", true, true},
      {"click on a device submenu's item", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    qt::TrayStatusItem item;
    bool insideMenuEvent = false;
    int handled = 0;
    QPointer<QMenu> chosenFrom; // the top menu the item was chosen in
    bool chosenFromAliveInHandler = false;
    bool ranInsideMenuEvent = false;
    bool destroyedInsideMenuEvent = false;
    std::string seen;

    // Each build's handler owns state through its captures, as the
    // application's handlers do, and uses it after the alert.
    std::function<void()> rebuild = [&] {
      auto text = std::make_shared<std::string>("still here");
      auto handler = [&, text] {
        ++handled;
        ranInsideMenuEvent = insideMenuEvent;
        chosenFromAliveInHandler = !chosenFrom.isNull();
        // A refresh that arrives while the alert is up replaces the menu again.
        rebuild();
        runFakeModal();
        chosenFromAliveInHandler = chosenFromAliveInHandler && !chosenFrom.isNull();
        seen = *text;
      };
      auto device = std::make_shared<app::Menu>();
      device->items.push_back(app::MenuItem::headerItem("Pixel_7"));
      device->items.push_back(app::MenuItem::actionItem("停止する…", handler));
      app::MenuItem row = app::MenuItem::actionItem("Pixel_7  起動中 · 予約なし", {});
      row.submenu = device;
      auto menu = std::make_shared<app::Menu>();
      menu->items.push_back(row);
      menu->items.push_back(app::MenuItem::actionItem("予約なしの端末を停止…（1 台）", handler));
      item.setMenu(menu);
    };
    // A rebuild deferred while the menu was open happens as it closes.
    item.setMenuCallbacks([] {}, [&] { rebuild(); });
    rebuild();

    QMenu *top = item.menu();
    chosenFrom = top;
    top->popup(QPoint(10, 10));
    ASSERT_TRUE(spinUntil([&] { return top->isVisible(); }));
    QMenu *target = top;
    QAction *chosen = actionNamed(*top, "予約なしの端末を停止…（1 台）");
    QPointer<QMenu> submenu;
    if (c.inSubmenu) {
      QAction *row = actionNamed(*top, "Pixel_7  起動中 · 予約なし");
      ASSERT_NE(row, nullptr);
      submenu = row->menu();
      top->setActiveAction(row);
      QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
      QCoreApplication::sendEvent(top, &right);
      ASSERT_TRUE(spinUntil([&] { return submenu->isVisible(); }));
      target = submenu;
      chosen = actionNamed(*submenu, "停止する…");
    }
    ASSERT_NE(chosen, nullptr);
    for (QMenu *menu : {top, target})
      QObject::connect(menu, &QObject::destroyed, [&] { destroyedInsideMenuEvent |= insideMenuEvent; });

    insideMenuEvent = true;
    press(*target, *chosen, c.byKey);
    insideMenuEvent = false;

    EXPECT_TRUE(spinUntil([&] { return handled == 1; }));
    EXPECT_FALSE(ranInsideMenuEvent);
    EXPECT_FALSE(destroyedInsideMenuEvent);
    EXPECT_TRUE(chosenFromAliveInHandler);
    EXPECT_EQ(seen, "still here");
    // Replaced twice (on closing, during the alert); both old menus go once
    // the handler has returned, the newest stays.
    EXPECT_TRUE(spinUntil([&] { return chosenFrom.isNull(); }));
    EXPECT_TRUE(submenu.isNull());
    ASSERT_NE(item.menu(), nullptr);
    EXPECT_EQ(item.trayIcon().contextMenu(), item.menu());
    EXPECT_EQ(item.menu()->findChildren<QMenu *>().size(), 1);
    // The old menus go only after every queued handler has run; once
    // everything queued has run as well, the handler has still run once.
    settle();
    EXPECT_EQ(handled, 1) << "the handler ran more than once";
  }
}

namespace {

int liveMenus() {
  int count = 0;
  for (QWidget *widget : QApplication::allWidgets())
    count += qobject_cast<QMenu *>(widget) ? 1 : 0;
  return count;
}

} // namespace

TEST(TrayStatusItem, ManyRebuildsKeepOneMenuAndOneIconPerPicture) {
  const int before = liveMenus();
  qt::TrayStatusItem item;
  std::set<qint64> trayIcons, rowIcons;
  const int counts[] = {2, 3, 12, 15, 3}; // "9+" twice
  for (int round = 0; round < 300; ++round) {
    item.setIcon(counts[round % 5]);
    trayIcons.insert(item.trayIcon().icon().cacheKey());

    auto device = std::make_shared<app::Menu>();
    device->items.push_back(app::MenuItem::actionItem("停止する…", [] {}));
    app::MenuItem row = app::MenuItem::actionItem("Pixel_" + std::to_string(round), {});
    row.image = "circle.fill";
    row.submenu = device;
    auto menu = std::make_shared<app::Menu>();
    menu->items.push_back(row);
    menu->items.push_back(app::MenuItem::separatorItem());
    menu->items.push_back(app::MenuItem::actionItem("終了", [] {}));
    // Now and then replaced while open, as a saved setting does.
    QPointer<QMenu> open = round % 50 == 0 ? item.menu() : nullptr;
    if (open) {
      open->popup(QPoint(10, 10));
      ASSERT_TRUE(spinUntil([&] { return open->isVisible(); }));
    }
    item.setMenu(menu);
    rowIcons.insert(item.menu()->actions().at(0)->icon().cacheKey());
    if (open)
      open->hide();
    QCoreApplication::processEvents();
  }
  // Icons are drawn once per picture and reused: Qt caches the scaled
  // pixmaps of each icon it draws, so a new icon per rebuild would grow
  // that cache with every rebuild.
  EXPECT_EQ(trayIcons.size(), 3u);
  EXPECT_EQ(rowIcons.size(), 1u);
  // Every replaced menu goes; the newest and its submenu stay.
  EXPECT_TRUE(spinUntil([&] { return liveMenus() == before + 2; })) << liveMenus() - before;
}
