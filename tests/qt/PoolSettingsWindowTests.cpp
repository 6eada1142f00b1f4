/*
 * Tests the Qt pool settings window by driving it through a real PoolSettingsModel backed by a
 * fake platform, and checks the widget tree by object names, accessible names and label texts.
 * ViewFixture builds the state directory, the fake platform, the model and the window made from
 * it; most tests call load (reload, then settle the fake queues) before show, then click, tick,
 * press keys or scroll and read back the model, the saved configuration or the widgets. Several
 * tests render widgets into images and scan pixels to check wrapping, alignment, colour and
 * contrast. The final test checks SettingsButton sizing and fill opacity on its own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <functional>
#include <set>

#include "app/PoolSettingsModel.hpp"
#include "core/PrivateState.hpp"
#include "qt/Contrast.hpp"
#include "qt/FocusStops.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "qt/SettingsButton.hpp"
#include "qt/SettingsDeviceList.hpp"
#include "qt/SettingsTickBox.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"
#include "qt/WrappingLabel.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Devices::Pool;

namespace {

// Three iOS choices: two carry a pool (Pool::ios and Pool::ipad) and one has no pool but
// PoolNotes::ombra, which later tests expect to appear as a disabled, unticked box.
PoolInventory mixedInventory() {
  using Choice = PoolInventory::Choice;
  return PoolInventory{{Choice{"Dev iPhone 1", DeviceKind::ios, Pool::ios, std::nullopt},
                        Choice{"Dev iPad", DeviceKind::ios, Pool::ipad, std::nullopt},
                        Choice{"Ombra UI 1", DeviceKind::ios, std::nullopt, PoolNotes::ombra}},
                       true,
                       false};
}

// Sends only a key press, not a release, straight to the window through sendEvent, so whatever the
// window does with Return or Escape has already happened when this returns.
void press(QWidget &window, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&window, &event);
}

// Member order matters: state and desk come before model, and model before view and window, so
// each initializer sees constructed members. The callbacks capture this, so a fixture must stay
// where it was built.
struct ViewFixture {
  StateFixture state;
  FakePlatform desk;
  // Counters bumped by the model's save and close callbacks, read by tests to see whether a save
  // or close was requested.
  int saves = 0, closes = 0;
  PoolInventory found = mixedInventory();
  // The discovery callback returns found by value at call time, so a test may replace found after
  // construction as long as it does so before load.
  app::PoolSettingsModel model{state.stateDir(),
                               desk.mainThread,
                               desk.background,
                               desk.desktop,
                               [this] { ++saves; },
                               [this] { ++closes; },
                               [this](const std::string &) { return found; }};
  // The view exists from construction on, before any reload, which lets the first test show it
  // while discovery is still queued.
  std::unique_ptr<app::WindowView> view = qt::makePoolSettingsWindow(model, [] {});
  // Unchecked downcast: it relies on the returned view being a qt::WidgetWindow.
  QWidget &window = static_cast<qt::WidgetWindow &>(*view).widget();

  // Runs after every member initializer, so the state directory is prepared after the model and
  // view exist but before any load.
  ViewFixture() { PrivateState::prepareDirectory(state.stateDir()); }
  // reload alone leaves discovery queued on the fake platform; settle runs the queued work so the
  // inventory reaches the model and the window leaves its searching state.
  void load() {
    model.reload();
    desk.settle();
  }
  // Writes the pool configuration into the state directory; it must come before load so reload
  // reads it.
  void configure(const std::map<Pool, std::vector<std::string>> &pools) {
    DevicePools(pools).save(state.stateDir());
  }
  // Dereferences the first SettingsDeviceList without a null check.
  qt::SettingsDeviceList &list() const { return *window.findChild<qt::SettingsDeviceList *>(); }
  // The rows that have widgets and are shown.
  std::vector<QWidget *> shownRows() const {
    // Only rows with widgets are found, so rows the list has not built yet never show up here.
    std::vector<QWidget *> rows;
    for (auto *row : list().findChildren<QWidget *>("deviceRow"))
      if (row->isVisibleTo(&window))
        rows.push_back(row);
    return rows;
  }
  // Visible texts of every label in the window, in creation order.
  QStringList visibleTexts() const {
    // Labels with empty text are skipped, so a cleared label counts as not shown.
    QStringList texts;
    for (auto *label : window.findChildren<QLabel *>())
      if (label->isVisibleTo(&window) && !label->text().isEmpty())
        texts << label->text();
    return texts;
  }
  // Returns the first button whose text matches, or nullptr; tests dereference the result directly
  // when they expect the button to exist.
  qt::SettingsButton *button(const QString &text) const {
    for (auto *b : window.findChildren<qt::SettingsButton *>())
      if (b->text() == text)
        return b;
    return nullptr;
  }
  // Unlike button, this also requires the box to be visible in the window, so a box on a hidden
  // row yields nullptr.
  QCheckBox *tick(const QString &accessibleName) const {
    for (auto *box : window.findChildren<QCheckBox *>())
      if (box->accessibleName() == accessibleName && box->isVisibleTo(&window))
        return box;
    return nullptr;
  }
};

} // namespace

// reload without settle leaves discovery pending, so the window shows only the searching text and
// no tick boxes.
TEST(PoolSettingsView, BeforeTheFirstLoadOnlyTheSearchShows) {
  ViewFixture f;
  f.model.reload(); // discovery still queued
  f.view->show();
  const QStringList texts = f.visibleTexts();
  EXPECT_TRUE(texts.contains("端末を検索中…"));
  EXPECT_FALSE(texts.contains("iOS シミュレーター"));
  EXPECT_FALSE(texts.contains("一覧から共用する端末を選んでください"));
  EXPECT_TRUE(f.window.findChildren<QCheckBox *>().isEmpty());
  // Saving and re-searching stay disabled until discovery finishes, while closing and copying the
  // guide already work.
  EXPECT_FALSE(f.button("設定を保存")->isEnabled());
  EXPECT_FALSE(f.button("再検索")->isEnabled());
  EXPECT_TRUE(f.button("閉じる")->isEnabled());
  EXPECT_TRUE(f.button("予約手順をコピー")->isEnabled());

  // Return must neither call the save callback nor write config.json while saving is disabled;
  // Escape still reaches the close callback once.
  press(f.window, Qt::Key_Return);
  EXPECT_EQ(f.saves, 0) << "Return does nothing while saving is disabled";
  EXPECT_FALSE(exists(f.state.stateDir() + "/config.json"));
  press(f.window, Qt::Key_Escape);
  EXPECT_EQ(f.closes, 1);
}

// After load the section titles, the Android error text, the device names and the pool notes are
// all visible.
TEST(PoolSettingsView, LoadedListTicksAndSaves) {
  ViewFixture f;
  f.load();
  f.view->show();
  QStringList texts = f.visibleTexts();
  for (const char *expected :
       {"iOS シミュレーター", "Android エミュレーター",
        "一覧を取得できません。Android Studio の SDK と Emulator の設定を確認してください。", "Dev iPhone 1",
        "Ombra で管理", "iPad"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  EXPECT_FALSE(texts.contains("端末を検索中…"));
  EXPECT_TRUE(f.button("設定を保存")->isEnabled());

  // The proposal ticks the built-in names; the slot cannot be ticked.
  ASSERT_TRUE(f.tick("Dev iPhone 1"));
  EXPECT_TRUE(f.tick("Dev iPhone 1")->isChecked());
  EXPECT_FALSE(f.tick("Ombra UI 1")->isEnabled());

  // A ticked device allowed in two pools offers them in a pull-down.
  QToolButton *pool = nullptr;
  for (auto *b : f.window.findChildren<QToolButton *>())
    if (b->accessibleName() == "Dev iPhone 1 の予約種別")
      pool = b;
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->text(), "iPhone ▾");
  QStringList items;
  for (auto *action : pool->menu()->actions())
    items << action->text();
  // The menu's first action is a title, so index 2 is "Duo", the third entry.
  EXPECT_EQ(items, (QStringList{"予約種別", "iPhone", "Duo"}));
  pool->menu()->actions()[2]->trigger();
  EXPECT_EQ(f.model.selectedPool("Dev iPhone 1", DeviceKind::ios), Pool::duo);

  // Clicking the ticked "Dev iPad" unticks it, so the model then holds no pool for it.
  f.tick("Dev iPad")->click();
  EXPECT_EQ(f.model.selectedPool("Dev iPad", DeviceKind::ios), std::nullopt);
  EXPECT_FALSE(f.tick("Dev iPad")->isChecked()) << "the row shows the model";

  // Return saves once, and the file holds only the duo choice made through the menu.
  press(f.window, Qt::Key_Return);
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(DevicePools::configuration(f.state.stateDir())->operator[](Pool::duo),
            std::vector<std::string>{"Dev iPhone 1"});
}

TEST(PoolSettingsView, SaveErrorShowsInTheFooterUntilTheNextChange) {
  ViewFixture f;
  f.load();
  f.view->show();
  // A directory at the config.json path makes writing the file fail.
  std::filesystem::create_directory(f.state.stateDir() + "/config.json");
  f.button("設定を保存")->click();
  // A failed save must not close the window; the error stays in the footer until the next tick
  // clears it.
  EXPECT_EQ(f.closes, 0);
  EXPECT_TRUE(f.visibleTexts().contains(app::PoolSettingsModel::saveErrorText));
  f.tick("Dev iPad")->click();
  EXPECT_FALSE(f.visibleTexts().contains(app::PoolSettingsModel::saveErrorText));
}

TEST(PoolSettingsView, CopyButtonTurnsIntoConfirmation) {
  ViewFixture f;
  f.load();
  // The clipboard holds exactly one entry, the guide text, and the button's text is replaced by
  // the confirmation text.
  f.button("予約手順をコピー")->click();
  EXPECT_EQ(f.desk.desktop.clipboard, std::vector{app::PoolSettingsModel::reservationGuide()});
  EXPECT_TRUE(f.button("コピーしました"));
  EXPECT_FALSE(f.button("予約手順をコピー"));
}

TEST(PoolSettingsView, ChangesOutsideTheListKeepItsRows) {
  ViewFixture f;
  f.load();
  f.view->show();
  // QPointer turns null if the box is deleted, which is how the test detects a rebuilt row.
  const QPointer<QCheckBox> before = f.tick("Dev iPhone 1");
  ASSERT_TRUE(before);

  f.button("予約手順をコピー")->click();
  f.button("再検索")->click(); // finds the same devices
  f.desk.settle();
  // Flushes deleteLater calls so a row scheduled for deletion is really gone before the pointer is
  // checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(before) << "the row was rebuilt";
  EXPECT_EQ(f.tick("Dev iPhone 1"), before.data());

  // A tick changes the list itself, and the row must still show the new state after deferred
  // deletes run.
  f.tick("Dev iPad")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(f.tick("Dev iPad")->isChecked()) << "a change of the list still shows";
}

namespace {

// AVD names never contain a space.
const std::string avdName = "Pixel_Tablet_API_35_Google_Play_arm64_v8a_Extension_Level_13";

// Repeats a 14-character fragment until the name reaches 5000 characters, then truncates: 358
// repeats give 5012, cut to 5000. With no spaces the label cannot break at a word boundary.
std::string hugeName() {
  std::string name;
  while (name.size() < 5000)
    name += "Tablet_API_35_";
  name.resize(5000);
  return name;
}

// "prefix 0", "prefix 1", …
std::vector<std::string> numbered(const std::string &prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i)
    names.push_back(prefix + " " + std::to_string(i));
  return names;
}

// Maps the widget's origin into viewport coordinates and keeps its size; mapTo needs the viewport
// to be an ancestor of the widget.
QRect inViewport(QWidget *widget, QWidget *viewport) {
  return {widget->mapTo(viewport, QPoint(0, 0)), widget->size()};
}

} // namespace

// The configuration lists "Retired_" plus avdName, which discovery does not return, so that row
// comes from the configuration alone; five names in all are expected at each window size.
TEST(PoolSettingsView, LongNamesWrapAndEveryPoolControlStaysInView) {
  using Choice = PoolInventory::Choice;
  ViewFixture f;
  const std::string iosName = "Simulator_" + avdName; // allowed in two pools: a pull-down
  f.found = PoolInventory{{Choice{iosName, DeviceKind::ios, Pool::ios, std::nullopt},
                           Choice{"Dev iPad", DeviceKind::ios, Pool::ipad, std::nullopt},
                           Choice{avdName, DeviceKind::android, Pool::android, std::nullopt},
                           Choice{hugeName(), DeviceKind::android, Pool::android, std::nullopt}},
                          true,
                          true};
  f.configure({{Pool::ios, {iosName, "Retired_" + avdName}}, {Pool::android, {avdName}}});
  f.load();
  f.view->show();

  qt::SettingsDeviceList &list = f.list();
  QWidget *viewport = list.viewport();
  QScrollBar *bar = list.verticalScrollBar();
  // Checked at a fixed size and again at the window's minimum size, each time with no horizontal
  // scrolling allowed.
  for (const QSize size : {QSize(696, 524), f.window.minimumSize()}) {
    SCOPED_TRACE(size.width());
    f.window.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(f.window.size(), size);
    EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);

    // Down the whole list, half a page at a time.
    std::set<QString> seen;
    int wrapped = 0;
    // Steps half a page at a time, clamped to the maximum, and stops after checking the maximum
    // itself, so the last page is always seen. With maximum 700 and page step 400 the values are
    // 0, 200, 400, 600, 700; with maximum 0 it runs once.
    for (int at = 0;; at = std::min(bar->maximum(), at + bar->pageStep() / 2)) {
      bar->setValue(at);
      for (QWidget *row : f.shownRows()) {
        auto *name = row->findChild<QLabel *>("name");
        SCOPED_TRACE(name->text().left(40).toStdString());
        seen.insert(name->text());
        const QRect line = inViewport(row, viewport);
        EXPECT_GE(line.left(), 0);
        EXPECT_LE(line.right(), viewport->width() - 1);

        // A row shows either the pull-down named "pool" or, when that is hidden, the plain
        // "poolTitle" label; either must fit inside the row and stay clear of the name.
        QWidget *pool = row->findChild<QWidget *>("pool");
        if (!pool->isVisibleTo(row))
          pool = row->findChild<QWidget *>("poolTitle");
        ASSERT_TRUE(pool->isVisibleTo(row)) << "every row here has a pool display";
        const QRect control = inViewport(pool, viewport);
        EXPECT_GE(control.left(), 0);
        EXPECT_LE(control.right(), viewport->width() - 1);
        EXPECT_TRUE(line.contains(control));
        EXPECT_FALSE(control.intersects(inViewport(name, viewport)))
            << "the name runs under the pool display";
        // heightForWidth gives the height the label needs at its width; anything less cuts off the
        // last lines.
        EXPECT_GE(name->height(), name->heightForWidth(name->width())) << "lines cut off at the bottom";
        // The name on one line, in the label's own layout and font.
        const QSize oneLine = qt::WrappingLabel::naturalSize(name->text(), name->font());
        // Only names wider on one line than their label must wrap, which means taking more than
        // one line's height.
        if (oneLine.width() > name->width()) {
          EXPECT_GT(name->height(), oneLine.height()) << "not wrapped";
          ++wrapped;
        }
      }
      if (at == bar->maximum())
        break;
    }
    EXPECT_EQ(seen, (std::set<QString>{QString::fromStdString(iosName), "Dev iPad",
                                       QString::fromStdString("Retired_" + avdName),
                                       QString::fromStdString(avdName), QString::fromStdString(hugeName())}));
    // hugeName cannot fit on one line at either size, so at least one name must wrap.
    EXPECT_GT(wrapped, 0) << "no name is wider than its column";
  }
}

// Every name starts right of its tick box and is drawn from its left edge,
// right-to-left names included.
TEST(PoolSettingsView, NamesStartNextToTheirTickBox) {
  // The right-to-left cases check that names are shown as stored and still start at the left edge
  // next to their box.
  struct Case {
    const char *label;
    std::string name;
  };
  const Case cases[] = {
      {"left to right", "Dev iPhone 1"},
      {"Hebrew", "\u05de\u05db\u05e9\u05d9\u05e8 \u05d1\u05d3\u05d9\u05e7\u05d4"},
      {"Arabic", "\u062c\u0647\u0627\u0632 \u0627\u0644\u0627\u062e\u062a\u0628\u0627\u0631"},
      {"Hebrew then digits", "\u05d8\u05dc\u05e4\u05d5\u05df 2"},
      {"no spaces, long", avdName},
  };
  ViewFixture f;
  // Replaces discovery with one Android choice per case, all in Pool::android.
  f.found.choices.clear();
  for (const auto &c : cases)
    f.found.choices.push_back({c.name, DeviceKind::android, Pool::android, std::nullopt});
  f.load();
  f.view->show();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    QCheckBox *box = f.tick(QString::fromStdString(c.name));
    ASSERT_TRUE(box);
    auto *name = box->parentWidget()->findChild<QLabel *>("name");
    EXPECT_EQ(name->text().toStdString(), c.name) << "shown as stored";
    // The gap between the box's right edge and the name's left edge is at most 10 pixels.
    EXPECT_LE(name->x() - box->geometry().right(), 10) << "the name sits next to its box";

    // Renders the label alone onto a transparent image; the leftmost and rightmost pixels with any
    // alpha bound the drawn text.
    QImage ink(name->size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    name->render(&ink, QPoint(), QRegion(), QWidget::DrawChildren);
    int left = ink.width(), right = -1;
    for (int y = 0; y < ink.height(); ++y)
      for (int x = 0; x < ink.width(); ++x)
        if (qAlpha(ink.pixel(x, y)) > 0) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_GE(right, 0) << "nothing drawn";
    // Within a character of the left edge, and, for a name with room to
    // spare, ending nearer where its own width ends than the far side.
    EXPECT_LT(left, QFontMetrics(name->font()).averageCharWidth()) << "drawn from the left edge";
    const int natural = qt::WrappingLabel::naturalSize(name->text(), name->font()).width();
    // The right-end check applies only when the text fits with room to spare. With natural width
    // 80 and label width 300 the drawn text must end before 190.
    if (natural < name->width()) {
      EXPECT_LT(right, (natural + name->width()) / 2) << "pushed to the far side";
    }
  }
}

// Opening builds widgets only for the rows in view, and a tick changes its
// own row in place: every other row keeps its widgets and what they show.
TEST(PoolSettingsView, ATickChangesOnlyItsOwnRow) {
  // Six discovered devices plus 3000 configured but missing ones; fewer than 100 tick boxes after
  // showing means rows are built only near the view.
  ViewFixture f;
  f.found.choices.clear();
  for (const auto &name : numbered("Team iPhone", 6))
    f.found.choices.push_back({name, DeviceKind::ios, Pool::ios, std::nullopt});
  f.configure({{Pool::ios, numbered("Old iPhone", 3000)}});
  f.load();
  f.view->show();
  EXPECT_LT(f.window.findChildren<QCheckBox *>().size(), 100) << "rows out of view have no widgets";

  struct Shown {
    QPointer<QCheckBox> box;
    QPointer<QLabel> name;
    QString text;
    bool checked;
  };
  // Snapshot of the shown rows keyed by their tick's accessible name, keeping guarded pointers
  // plus the text and tick state at that moment.
  auto shown = [&] {
    std::map<QString, Shown> rows;
    for (QWidget *row : f.shownRows()) {
      auto *box = row->findChild<QCheckBox *>("tick");
      auto *name = row->findChild<QLabel *>("name");
      rows[box->accessibleName()] = {box, name, name->text(), box->isChecked()};
    }
    return rows;
  };
  // Processes pending events, then flushes deferred deletes, so a widget that was replaced shows
  // up as a null QPointer.
  auto settle = [] {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  const auto before = shown();
  ASSERT_TRUE(before.contains("Team iPhone 2"));
  ASSERT_TRUE(before.contains("Old iPhone 0"));

  // Ticking the unticked "Team iPhone 2" gives it Pool::ios; every other row must keep the same
  // widgets, name and tick state.
  before.at("Team iPhone 2").box->click();
  settle();
  EXPECT_EQ(f.model.selectedPool("Team iPhone 2", DeviceKind::ios), Pool::ios);
  for (const auto &[name, row] : before) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(row.box && row.name) << "a widget was deleted";
    EXPECT_EQ(row.box->accessibleName(), name) << "the widget shows another row";
    EXPECT_EQ(row.name->text(), row.text);
    EXPECT_EQ(row.box->isChecked(), name == "Team iPhone 2" ? !row.checked : row.checked);
  }

  // Unticking a missing device removes its row; the rows below keep their
  // widgets and move up.
  const auto ticked = shown();
  // Row y before the removal; after unticking "Old iPhone 0" its row goes and the rows below keep
  // their widgets but move up.
  const int below = ticked.at("Old iPhone 1").box->parentWidget()->y();
  ticked.at("Old iPhone 0").box->click();
  settle();
  EXPECT_FALSE(f.tick("Old iPhone 0"));
  for (const auto &[name, row] : ticked)
    if (name != "Old iPhone 0") {
      SCOPED_TRACE(name.toStdString());
      ASSERT_TRUE(row.box);
      EXPECT_EQ(row.box->accessibleName(), name);
    }
  EXPECT_LT(ticked.at("Old iPhone 1").box->parentWidget()->y(), below);

  // The last name is reached by scrolling.
  f.list().verticalScrollBar()->setValue(f.list().verticalScrollBar()->maximum());
  QCheckBox *last = f.tick("Old iPhone 2999");
  ASSERT_TRUE(last);
  EXPECT_TRUE(f.list().viewport()->rect().contains(inViewport(last, f.list().viewport())));
}

// Rows below the view have no widgets until they come into view; Tab and
// Shift+Tab still walk through every row, scrolling as they go.
TEST(PoolSettingsView, TabWalksOnToRowsOutOfView) {
  // No devices are discovered, so the 200 configured names are the only rows and every Tab stop
  // lands on one of them.
  ViewFixture f;
  f.found.choices.clear();
  f.configure({{Pool::ios, numbered("Old iPhone", 200)}});
  f.load();
  f.view->show();
  f.window.activateWindow();
  QApplication::processEvents();
  QWidget *viewport = f.list().viewport();
  f.tick("Old iPhone 0")->setFocus(Qt::TabFocusReason);

  // Sends the key to whichever widget has focus, then checks that focus moved to the expected row
  // and that the row is fully inside the viewport.
  auto step = [&](int key, Qt::KeyboardModifiers modifiers, int expected) {
    SCOPED_TRACE(expected);
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(focus, &event);
    focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->accessibleName().toStdString(), "Old iPhone " + std::to_string(expected));
    EXPECT_TRUE(viewport->rect().contains(inViewport(focus, viewport))) << "the focused row is out of view";
  };
  for (int i = 1; i <= 40; ++i)
    step(Qt::Key_Tab, Qt::NoModifier, i);
  // After 40 steps forward the list must have scrolled; walking back down to row 0 must bring it
  // back into view.
  EXPECT_GT(f.list().verticalScrollBar()->value(), 0);
  for (int i = 39; i >= 0; --i)
    step(Qt::Key_Backtab, Qt::ShiftModifier, i);
}

// The list's secondary texts are drawn in the muted colour, not in the text
// colour a scroll area gives its contents.
TEST(PoolSettingsView, SecondaryTextsOfTheListAreMuted) {
  // Uses the current desktop palette only, unlike the tests run in both light and dark.
  ViewFixture f;
  f.load();
  f.view->show();
  QApplication::processEvents();
  const QColor muted = qt::SettingsColors::fromDesktop(QApplication::palette()).muted;
  const char *texts[] = {
      "iOS シミュレーター", "Ombra で管理", "iPad",
      "一覧を取得できません。Android Studio の SDK と Emulator の設定を確認してください。"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    QLabel *label = nullptr;
    for (auto *candidate : f.window.findChildren<QLabel *>())
      if (candidate->text() == QString::fromUtf8(text) && candidate->isVisibleTo(&f.window))
        label = candidate;
    ASSERT_TRUE(label);
    // The darkest red channel of the grabbed label must not fall more than 3 below the muted
    // colour's red, so text in the full text colour fails.
    const QImage ink = label->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < ink.height(); ++y)
      for (int x = 0; x < ink.width(); ++x)
        darkest = std::min(darkest, qRed(ink.pixel(x, y)));
    EXPECT_GE(darkest, muted.red() - 3) << "drawn darker than the muted colour";
  }
}

// Tick boxes show their edge against the window, disabled ones fainter but
// still plainly; the list's scroll bar thumb stands out from its track.
TEST(PoolSettingsView, TickBoxesAndTheScrollBarStandOut) {
  // The body runs once with a light and once with a dark desktop palette, with a fresh fixture
  // each time.
  test::inLightAndDark([&] {
    ViewFixture f;
    f.configure({{Pool::ios, numbered("Old iPhone", 200)}});
    f.load();
    f.view->show();
    QApplication::processEvents();
    const QImage shot = f.window.grab().toImage();

    // The box's left edge halfway down, and the window just left of it.
    auto edgeContrast = [&](const QString &name) {
      auto *box = qobject_cast<qt::SettingsTickBox *>(f.tick(name));
      EXPECT_TRUE(box) << name.toStdString();
      if (!box)
        return 0.0;
      const QRect square(box->mapTo(&f.window, box->box().topLeft()), box->box().size());
      const QPoint edge(square.left(), square.center().y());
      return test::contrast(shot.pixelColor(edge), shot.pixelColor(edge - QPoint(2, 0)));
    };
    ASSERT_FALSE(f.tick("Ombra UI 1")->isEnabled());
    ASSERT_FALSE(f.tick("Ombra UI 1")->isChecked());
    ASSERT_FALSE(f.tick("Dev iPad")->isChecked());
    const double disabled = edgeContrast("Ombra UI 1"), enabled = edgeContrast("Dev iPad");
    // Enabled edges need a contrast of at least 3.0, disabled ones at least 2.0 yet below the
    // enabled value.
    EXPECT_GE(enabled, 3.0);
    EXPECT_GE(disabled, 2.0) << "a disabled box disappears";
    EXPECT_LT(disabled, enabled) << "a disabled box looks enabled";

    QScrollBar &bar = *f.list().verticalScrollBar();
    ASSERT_TRUE(bar.isVisible());
    ASSERT_EQ(bar.value(), 0);
    test::expectThumbStandsOut(bar);
  });
}

// Tab stops only at controls, in the order they are shown; each shows that
// it has the focus, light and dark, and acts on Space.
TEST(PoolSettingsView, EveryTabStopShowsTheFocusAndActsOnSpace) {
  test::inLightAndDark([&] {
    ViewFixture f;
    f.load();
    f.view->show();
    // The walk may start at any stop, so the names are rotated to begin at the first row before
    // comparing.
    const auto stops = test::walkTabStops(f.window);
    std::vector<std::string> names =
        test::controlStopNames(stops, [](QWidget &w) { return w.accessibleName().toStdString(); });
    // The disabled Ombra box is no stop, and "Dev iPad", allowed in only one pool, has no
    // pull-down after its tick.
    const std::vector<std::string> expected = {
        "Dev iPhone 1", "Dev iPhone 1 の予約種別", "Dev iPad", "予約手順をコピー", "再検索", "閉じる",
        "設定を保存"};
    // Round from the first row, wherever the walk began.
    const auto first = std::find(names.begin(), names.end(), expected.front());
    ASSERT_NE(first, names.end());
    std::rotate(names.begin(), first, names.end());
    EXPECT_EQ(names, expected);

    // Space ticks, opens the pull-down and copies.
    QWidget *tick = f.tick("Dev iPad");
    tick->setFocus(Qt::TabFocusReason);
    test::pressKey(*tick, Qt::Key_Space);
    EXPECT_EQ(f.model.selectedPool("Dev iPad", DeviceKind::ios), std::nullopt);
    QToolButton *pool = nullptr;
    for (auto *b : f.window.findChildren<QToolButton *>("pool"))
      if (b->accessibleName() == "Dev iPhone 1 の予約種別")
        pool = b;
    ASSERT_TRUE(pool);
    QWidget *opened = nullptr;
    // The zero timer fires while the popup is open, records which popup is active and closes it so
    // the key press can return; if nothing opened, opened stays null and the check fails.
    QTimer::singleShot(0, [&] {
      opened = QApplication::activePopupWidget();
      if (opened)
        opened->close();
    });
    pool->setFocus(Qt::TabFocusReason);
    test::pressKey(*pool, Qt::Key_Space);
    EXPECT_EQ(opened, pool->menu());
    QWidget *copy = f.button("予約手順をコピー");
    copy->setFocus(Qt::TabFocusReason);
    test::pressKey(*copy, Qt::Key_Space);
    EXPECT_EQ(f.desk.desktop.clipboard.size(), 1u);
  });
}

// A box reached by Tab keeps its ring when the window is left and activated
// again: the focus comes back to it, and the keyboard user must see where.
TEST(PoolSettingsView, TheFocusRingComesBackWithTheWindow) {
  // Run for a tick box and a button, both needing the window active before focus reasons take
  // effect.
  ViewFixture f;
  f.load();
  f.view->show();
  f.window.activateWindow();
  QApplication::processEvents();
  auto *box = qobject_cast<qt::SettingsTickBox *>(f.tick("Dev iPad"));
  qt::SettingsButton *button = f.button("再検索");
  ASSERT_TRUE(box);
  ASSERT_TRUE(button);
  struct Control {
    QWidget *widget;
    std::function<bool()> showsFocusRing;
  };
  for (const Control &control : {Control{box, [box] { return box->showsFocusRing(); }},
                                 Control{button, [button] { return button->showsFocusRing(); }}}) {
    SCOPED_TRACE(control.widget->metaObject()->className());
    control.widget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(control.showsFocusRing());

    // A second top-level window takes activation; reactivating the settings window must hand focus
    // back to the same control with its ring still shown.
    QWidget other;
    other.show();
    other.activateWindow();
    QApplication::processEvents();
    ASSERT_FALSE(f.window.isActiveWindow());
    f.window.activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(f.window.isActiveWindow());
    ASSERT_EQ(QApplication::focusWidget(), control.widget);
    EXPECT_TRUE(control.showsFocusRing());

    // Focus given by a click shows no ring.
    control.widget->clearFocus();
    control.widget->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(control.showsFocusRing());
  }
}

TEST(PoolSettingsView, ConfigurationErrorShownInTheList) {
  ViewFixture f;
  // A lone "{" is not a valid configuration, so the list shows the load error in place of the
  // search text; saving stays disabled and re-searching stays enabled.
  writeFile(f.state.stateDir() + "/config.json", "{", 0600);
  f.load();
  f.view->show();
  EXPECT_TRUE(f.visibleTexts().contains(app::PoolSettingsModel::loadErrorText));
  EXPECT_FALSE(f.visibleTexts().contains("端末を検索中…"));
  EXPECT_FALSE(f.button("設定を保存")->isEnabled());
  EXPECT_TRUE(f.button("再検索")->isEnabled());
}

TEST(PoolSettingsView, ColoursFollowTheDesktopPalette) {
  // The application palette is global, so it is restored after the scope; the fixture is destroyed
  // inside the scope before that.
  const QPalette saved = QApplication::palette();
  {
    ViewFixture f;
    // The window follows the application palette as it changes, without rebuilding the fixture.
    EXPECT_EQ(f.window.palette().color(QPalette::Window), QColor::fromRgbF(1, 1, 1));
    QApplication::setPalette(test::darkDesktop());
    EXPECT_EQ(f.window.palette().color(QPalette::Window), QColor::fromRgbF(0.10f, 0.11f, 0.13f));
  }
  QApplication::setPalette(saved);
}

TEST(SettingsButton, SizesAndFillOpacity) {
  // ringMargin is added on each side of a button around its visible body, so body sizes are
  // computed with 2 * ring removed.
  constexpr int ring = qt::SettingsButton::ringMargin;
  constexpr int padding = 12, glyph = 12;
  // Widths from the buttons' own font on this machine.
  qt::SettingsButton natural(QStringLiteral("閉じる"), false, 0);
  const QFontMetrics metrics(natural.font());
  const int fitted = natural.sizeHint().width() - 2 * ring;
  EXPECT_GE(fitted, metrics.horizontalAdvance(natural.text()) + 2 * padding) << "the label with 12 each side";
  EXPECT_GE(natural.sizeHint().height(), std::max(28, metrics.height()) + 2 * ring);
  qt::SettingsButton close(QStringLiteral("閉じる"), false, fitted + 20);
  // With a minimum 20 more than the fitted width, the hint is exactly that minimum plus both ring
  // margins.
  EXPECT_EQ(close.sizeHint().width(), fitted + 20 + 2 * ring) << "short titles get the minimum width";
  qt::SettingsButton copy(QStringLiteral("予約手順をコピー"), false, 0);
  copy.setIcon(qt::SettingsButton::Icon::copy);
  EXPECT_GT(copy.sizeHint().width(), metrics.horizontalAdvance(copy.text()) + glyph + 2 * padding + 2 * ring)
      << "label and icon fit with 12 each side";

  struct Case {
    const char *label;
    bool prominent, enabled, pressed;
    int alpha;
  };
  // Expected fill alpha per state, each checked with a tolerance of 3.
  const Case cases[] = {
      {"prominent", true, true, false, 255},
      {"pressed", true, true, true, 209},
      {"disabled", true, false, false, 115},
      {"ordinary", false, true, false, 255},
  };
  const auto colors = qt::SettingsColors::fromDesktop(QApplication::palette());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    qt::SettingsButton button(QStringLiteral("設定を保存"), c.prominent, 96);
    button.resize(button.sizeHint());
    button.setEnabled(c.enabled);
    button.setDown(c.pressed);
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Inside the left padding, clear of the border and the label.
    const QColor pixel = image.pixelColor(ring + 5, button.height() / 2);
    EXPECT_NEAR(pixel.alpha(), c.alpha, 3);
    const QColor fill = c.prominent ? colors.prominent : colors.buttonFill;
    EXPECT_NEAR(pixel.red(), fill.red(), 3);
    EXPECT_NEAR(pixel.blue(), fill.blue(), 3);
  }
}
