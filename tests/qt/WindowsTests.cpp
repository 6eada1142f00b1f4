// What a person sees in the history and storage windows, offscreen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>

#include "app/LeaseHistoryModel.hpp"
#include "app/StorageDashboard.hpp"
#include "core/PrivateState.hpp"
#include "qt/Contrast.hpp"
#include "qt/FocusStops.hpp"
#include "qt/IconInk.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/WindowText.hpp"
#include "qt/Windows.hpp"
#include "qt/WrappingLabel.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using korvel::test::FakePlatform;
using korvel::test::inkOf;
using korvel::test::StateFixture;

namespace {

// A decimal gigabyte, 10^9 bytes: report() below stores 600 * GB under the total's key, and the
// window shows that as "600 GB".
constexpr std::int64_t GB = 1'000'000'000;

// The static_cast does no check, so this holds only for views made by qt::makeHistoryWindow or
// qt::makeStorageWindow, whose result must be a qt::WidgetWindow.
QWidget &widgetOf(app::WindowView &window) { return static_cast<qt::WidgetWindow &>(window).widget(); }

// Searches every level below parent, not just direct children. It uses EXPECT rather than ASSERT
// because gtest's ASSERT macros only work in functions returning void; a missing name is reported
// and null comes back.
template <class T> T *child(QWidget &parent, const QString &name) {
  T *found = parent.findChild<T *>(name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// Null counts as not shown, so a name that child() failed to find reads as hidden instead of being
// dereferenced; isVisible() is true only when the widget and all its ancestors are shown.
bool shows(QWidget *widget) { return widget && widget->isVisible(); }

// A key pressed on target with the bar at from moves the bar to to, and
// leaves the focus on target.
struct ScrollStep {
  // key is a Qt::Key; from and to are scroll bar values before and after the press.
  int key, from, to;
};
// For each step it sets the bar to from, presses the key on target, then checks the new value and
// that focus stayed on target; a failure names the key as text and the starting value, e.g.
// "PgDown from 0".
void expectKeysScroll(QScrollBar &bar, QWidget &target, std::initializer_list<ScrollStep> steps) {
  for (const auto &step : steps) {
    bar.setValue(step.from);
    test::pressKey(target, step.key);
    EXPECT_EQ(bar.value(), step.to) << QKeySequence(step.key).toString().toStdString() << " from "
                                    << step.from;
    EXPECT_EQ(QApplication::focusWidget(), &target);
  }
}

// The colour the palette gives button text in the active state. The icon tests compare their
// symbol's ink against it.
QRgb buttonText(const QWidget &button) {
  return button.palette().color(QPalette::Active, QPalette::ButtonText).rgb();
}

// Members are built in declaration order, and each needs the one before it: the state directory
// before the store, the store before the model, and the model before its window. view refers into
// the window's widget, so it must come after window.
class HistoryView : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  SharedLeaseStore store{state.stateDir()};
  // Loads are handed to the fake platform's runners. After refresh() the window stays in its
  // loading state until desktop.settle() runs the queued work, as TitleSizesAndTheEmptyStates
  // checks.
  app::LeaseHistoryModel model{store, desktop.mainThread, desktop.background};
  std::unique_ptr<app::WindowView> window = qt::makeHistoryWindow(model);
  QWidget &view = widgetOf(*window);

  // Shown before each test, because shows() and focus checks need a visible window.
  void SetUp() override { window->show(); }
  void TearDown() override { window->close(); }

  // Creates the directory first, then writes the raw bytes. Any content is allowed, so "not json"
  // is how these tests make a load fail.
  void writeHistory(const std::string &bytes) {
    store.prepareDirectory();
    PrivateState::write(bytes, store.historyFile());
  }
  int rows() { return child<QAbstractItemView>(view, "events")->model()->rowCount(); }
};

TEST_F(HistoryView, TitleSizesAndTheEmptyStates) {
  EXPECT_EQ(view.windowTitle(), "最近の予約履歴");
  EXPECT_EQ(view.minimumSize(), QSize(390, 300));
  EXPECT_EQ(view.size(), QSize(510, 440));

  // Between refresh() and settle() the load is pending: the button is disabled, the progress bar
  // shows, and no empty state is shown yet.
  model.refresh();
  EXPECT_FALSE(child<QPushButton>(view, "refresh")->isEnabled());
  EXPECT_TRUE(shows(child<QProgressBar>(view, "loading")));
  EXPECT_FALSE(shows(child<QLabel>(view, "emptyTitle")));
  desktop.settle(); // no state directory: empty, not failed
  EXPECT_TRUE(child<QPushButton>(view, "refresh")->isEnabled());
  EXPECT_FALSE(shows(child<QProgressBar>(view, "loading")));
  EXPECT_EQ(child<QLabel>(view, "emptyTitle")->text(), "まだ予約履歴はありません");
  EXPECT_EQ(child<QLabel>(view, "emptyDetail")->text(), "これからの予約・解除がここに表示されます。");

  // An unreadable file gives the failure texts, not the empty ones. The missing-directory case
  // above counted as empty.
  writeHistory("not json");
  model.refresh();
  desktop.settle();
  EXPECT_EQ(child<QLabel>(view, "emptyTitle")->text(), "履歴を読み込めませんでした");
  EXPECT_EQ(child<QLabel>(view, "emptyDetail")->text(), "「更新」から再試行できます。");
}

TEST_F(HistoryView, AFailedReloadKeepsTheRowsAndAddsTheFootnote) {
  std::vector<LeaseEvent> events;
  for (int i = 0; i < 3; ++i)
    events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i, "Dev iPhone " + std::to_string(i),
                      "/w/" + std::to_string(i), LeaseEvent::Action::claim});
  writeHistory(LeaseHistory::encode(events));
  // Clicking the update button starts the same load as model.refresh(), which is why settle()
  // alone finishes it.
  child<QPushButton>(view, "refresh")->click();
  desktop.settle();
  ASSERT_EQ(rows(), 3);
  auto *list = child<QAbstractItemView>(view, "events");
  EXPECT_TRUE(shows(list));
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Dev iPhone 0");
  EXPECT_FALSE(shows(child<QLabel>(view, "footnote")));

  // Rows loaded earlier must survive both the pending load and its failure. Only the footnote
  // reports the failure.
  writeHistory("not json");
  model.refresh();
  EXPECT_EQ(rows(), 3) << "the list stays while a load runs";
  desktop.settle();
  EXPECT_EQ(rows(), 3);
  EXPECT_TRUE(shows(list));
  EXPECT_TRUE(shows(child<QLabel>(view, "footnote")));
  EXPECT_EQ(child<QLabel>(view, "footnote")->text(),
            "更新できませんでした。前回読み込んだ履歴を表示しています。");
}

// The list must be updated by row insertions and removals, not a model reset, which would lose the
// view's scroll position and selection.
TEST_F(HistoryView, ANewEventIsInsertedAtTheTopWithoutResettingTheList) {
  std::vector<LeaseEvent> events;
  for (int i = 0; i < 100; ++i)
    events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i, "D" + std::to_string(i), "/w",
                      LeaseEvent::Action::release});
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  ASSERT_EQ(rows(), 100);

  QAbstractItemModel *rowsModel = child<QAbstractItemView>(view, "events")->model();
  int resets = 0, inserted = 0, removed = 0;
  QObject::connect(rowsModel, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(rowsModel, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex &, int first, int last) { inserted += last - first + 1; });
  QObject::connect(rowsModel, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex &, int first, int last) { removed += last - first + 1; });
  // One event is added at the front and the oldest dropped: 100 rows stay 100, with one row
  // inserted and one removed.
  events.insert(events.begin(),
                {LeaseHistory::newIdentifier(), 1'800'000'001.0, "New", "/w", LeaseEvent::Action::claim});
  events.pop_back();
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(rowsModel->index(0, 0).data().toString(), "New");
  // D99 was dropped, so the last of the 100 rows is now D98.
  EXPECT_EQ(rowsModel->index(99, 0).data().toString(), "D98");

  // A reload with identical content adds no signals, so the total stays at the 1 insert + 1 remove
  // counted above.
  model.refresh(); // the same history again: nothing moves
  desktop.settle();
  EXPECT_EQ(resets + inserted + removed, 2);
}

TEST_F(HistoryView, TheFocusedUpdateButtonDrawsItsSymbolInTheButtonTextColour) {
  auto *refresh = child<QPushButton>(view, "refresh");
  refresh->setFocus();
  // Guards the test's meaning: if the two colours were equal, the icon checks below could not tell
  // which one the symbol uses.
  ASSERT_NE(buttonText(*refresh),
            refresh->palette().color(QPalette::Active, QPalette::HighlightedText).rgb());
  // The ink must match in both the Active and the Normal icon modes.
  EXPECT_EQ(inkOf(refresh->icon(), QIcon::Active).rgb(), buttonText(*refresh));
  EXPECT_EQ(inkOf(refresh->icon(), QIcon::Normal).rgb(), buttonText(*refresh));
}

TEST_F(HistoryView, TheOnlyTabStopIsTheUpdateButtonShowingTheFocus) {
  std::vector<LeaseEvent> events;
  for (int i = 0; i < 30; ++i)
    events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i, "Dev iPhone " + std::to_string(i),
                      "/w", LeaseEvent::Action::claim});
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  // walkTabStops tabs through the window. changedPixels counts what changed on screen when focus
  // arrived, and needed() is the smallest count that counts as visible focus.
  const auto stops = test::walkTabStops(view);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].widget, child<QPushButton>(view, "refresh"));
  EXPECT_GE(stops[0].changedPixels, stops[0].needed()) << "shows no focus";
}

// The list is no Tab stop: the page keys scroll it from the update button,
// and its scroll bar's thumb stands out from its track, light and dark.
TEST_F(HistoryView, TheListScrollsFromTheKeyboardAndItsThumbStandsOut) {
  // Sixty rows make the list taller than a page, so the page keys can be told apart from Home and
  // End.
  std::vector<LeaseEvent> events;
  for (int i = 0; i < 60; ++i)
    events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i, "Dev iPhone " + std::to_string(i),
                      "/w", LeaseEvent::Action::claim});
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  // The block runs once per colour scheme, with a new window each time, so each run checks the
  // thumb against that scheme's colours.
  test::inLightAndDark([&] {
    auto shown = qt::makeHistoryWindow(model);
    QWidget &history = widgetOf(*shown);
    shown->show();
    // QApplication::focusWidget() only reports a widget in the active window, and expectKeysScroll
    // checks it.
    history.activateWindow();
    QApplication::processEvents();
    QScrollBar &bar = *child<QAbstractItemView>(history, "events")->verticalScrollBar();
    ASSERT_TRUE(bar.isVisible());
    // Needs maximum > pageStep: otherwise PageDown from 0 would land on maximum, just as End does.
    ASSERT_GT(bar.maximum(), bar.pageStep()) << "the list must scroll more than a page";
    ASSERT_EQ(bar.value(), 0);
    test::expectThumbStandsOut(bar);

    auto *refresh = child<QPushButton>(history, "refresh");
    refresh->setFocus(Qt::TabFocusReason);
    expectKeysScroll(bar, *refresh,
                     {
                         {Qt::Key_PageDown, 0, bar.pageStep()},
                         {Qt::Key_PageUp, bar.maximum(), bar.maximum() - bar.pageStep()},
                         {Qt::Key_End, 0, bar.maximum()},
                         {Qt::Key_Home, bar.maximum(), 0},
                     });
    shown->close();
  });
}

TEST_F(HistoryView, NamesShowWholeOnAsManyLinesAsTheyNeed) {
  // Sizes come from the rows' own layout and fonts on this machine.
  const QFont deviceFont = qt::WindowText::subheadline(QFont::Medium);
  // One line's height for the device name's font and for the owner's caption font. The expected
  // row heights below are built from them.
  const int line = qt::WrappedText("Dev", deviceFont, QWIDGETSIZE_MAX).height();
  const int ownerLine = qt::WrappedText("/w/a", qt::WindowText::caption(), QWIDGETSIZE_MAX).height();
  // A name without spaces breaks anywhere: on lines of width L, a name of
  // advance A takes n lines with A / L <= n < A / (L - c) + 1, c the widest
  // character. So with A > W * W / (D - c), lines D narrower take more of
  // them, whatever the font and the line width up to W (the window's width;
  // D is what the window narrows by).
  const QFontMetrics metrics(deviceFont);
  // How much the window can narrow, e.g. 510 - 390 = 120 px at the sizes checked in
  // TitleSizesAndTheEmptyStates.
  const int narrower = view.width() - view.minimumWidth();
  // D must exceed c, or the bound W * W / (D - c) would be infinite or negative.
  ASSERT_GT(narrower, metrics.maxWidth());
  const std::string avd = "Pixel_Tablet_API_35_Google_Play_arm64_v8a_Extension_Level_13";
  std::string longAvd = avd;
  // The name grows by whole copies of avd until A > W * W / (D - c). For example, with W = 510, D
  // = 120 and c = 20, it grows until its advance exceeds 2601 px.
  while (metrics.horizontalAdvance(QString::fromStdString(longAvd)) * (narrower - metrics.maxWidth()) <=
         view.width() * view.width())
    longAvd += "_" + avd;

  // Three cases: a line feed, a long name with no spaces, and a one-line name whose row height is
  // the baseline for comparison.
  const std::vector<LeaseEvent> events = {
      {LeaseHistory::newIdentifier(), 1'800'000'003.0, "Dev\nTablet", "/w/a", LeaseEvent::Action::claim},
      {LeaseHistory::newIdentifier(), 1'800'000'002.0, longAvd, "/w/b", LeaseEvent::Action::ownerRemoved},
      {LeaseHistory::newIdentifier(), 1'800'000'001.0, "iPhone 15", "/w/c", LeaseEvent::Action::release},
  };
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  QApplication::processEvents();
  auto *list = child<QAbstractItemView>(view, "events");
  auto rowRect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
  // Rows follow each other without overlapping.
  auto stacked = [&] {
    // QRect::bottom() is inclusive, so the next row touching this one starts exactly one pixel
    // below it: no gap and no overlap.
    return rowRect(1).top() == rowRect(0).bottom() + 1 && rowRect(2).top() == rowRect(1).bottom() + 1;
  };
  const int plain = rowRect(2).height();
  // Taller than a row of one line, and room for both lines over the owner's.
  EXPECT_GT(rowRect(0).height(), plain) << "a line feed starts a second line";
  EXPECT_GT(rowRect(0).height(), 2 * line + ownerLine);
  EXPECT_GT(rowRect(1).height(), plain) << "a long name without spaces wraps";
  // Lines are at most the window's width W, so the name needs at least about A / W lines. For
  // example, A = 2700 and W = 510 give 2700 / 510 + 1 = 6.
  const int fewestLines = metrics.horizontalAdvance(QString::fromStdString(longAvd)) / view.width() + 1;
  EXPECT_GT(rowRect(1).height(), fewestLines * line + ownerLine);
  EXPECT_TRUE(stacked());

  // Both lines of the name are drawn: the device's dark ink reaches below the
  // first line (the owner line under it is lighter).
  const QImage shot = list->viewport()->grab().toImage();
  const QRect first = rowRect(0);
  // The name's left edge is computed from the row's fixed offsets, and its right edge from the
  // widest line of the two-line name.
  const int nameLeft = first.left() + 16 + 20 + 12; // inset, icon column, spacing
  const int nameRight = nameLeft + qt::WrappedText("Dev\nTablet", deviceFont, QWIDGETSIZE_MAX).widestLine();
  int lowestInk = -1;
  // Records the lowest pixel row that holds dark ink, grey below 60, within the name's columns.
  // The lighter owner text below does not reach that threshold.
  for (int y = first.top(); y <= first.bottom(); ++y)
    for (int x = nameLeft; x < nameRight; ++x)
      if (qGray(shot.pixel(x, y)) < 60)
        lowestInk = y;
  EXPECT_GT(lowestInk, first.top() + 5 + line);

  // A narrower window lays the rows out again: the long name takes more
  // lines and pushes the next row down.
  const int wide = rowRect(1).height();
  // Narrowing the window by D makes the long name take more lines, because its advance exceeds the
  // bound computed above.
  view.resize(view.minimumWidth(), view.height());
  QElapsedTimer waited;
  waited.start();
  // The re-layout happens in later events, so events are processed until both conditions hold or
  // test::hangGuard runs out.
  while (!(rowRect(1).height() > wide && stacked()) &&
         waited.elapsed() < std::chrono::milliseconds(test::hangGuard).count())
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_GT(rowRect(1).height(), wide);
  EXPECT_TRUE(stacked());
}

// The identifiers stay the same while fields change, so an update that matched rows by identifier
// alone would keep the old texts.
TEST_F(HistoryView, AReloadWithTheSameIdsButOtherContentsShowsTheNewContents) {
  std::vector<LeaseEvent> events;
  for (int i = 0; i < 3; ++i)
    events.push_back({LeaseHistory::newIdentifier(), 1'800'000'000.0 - i, "D" + std::to_string(i), "/w",
                      LeaseEvent::Action::claim});
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  QAbstractItemModel *rows = child<QAbstractItemView>(view, "events")->model();
  ASSERT_EQ(rows->rowCount(), 3);

  events[0].device = "Renamed";
  events[2].action = LeaseEvent::Action::release;
  writeHistory(LeaseHistory::encode(events));
  model.refresh();
  desktop.settle();
  ASSERT_EQ(rows->rowCount(), 3);
  EXPECT_EQ(rows->index(0, 0).data().toString(), "Renamed");
  EXPECT_EQ(rows->index(1, 0).data().toString(), "D1");
  // The row's accessible text follows the changed action: it now contains 解除 and no longer
  // contains 予約.
  EXPECT_TRUE(rows->index(2, 0).data(Qt::AccessibleTextRole).toString().contains("解除"));
  EXPECT_FALSE(rows->index(2, 0).data(Qt::AccessibleTextRole).toString().contains("予約"));
}

// Where a one-line label draws its text's baseline, in top's coordinates:
// its text laid out in its font (fallback fonts included), that line placed
// in its contents as its alignment says, then the line's ascent.
qreal baseline(const QLabel &label, const QWidget &top) {
  // The text is laid out as one line of unlimited width in the label's own font, so the line's
  // height and ascent include any fallback fonts.
  QTextLayout layout(label.text(), label.font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  // The area where QLabel places text: its contents rect, inset again by its margin on every side.
  const QRect box =
      label.contentsRect().adjusted(label.margin(), label.margin(), -label.margin(), -label.margin());
  // Top alignment is the default. Bottom places the line flush with the box's last pixel row, and
  // VCenter splits the spare height.
  qreal y = box.top();
  if (label.alignment() & Qt::AlignBottom)
    y = box.bottom() + 1 - line.height();
  else if (label.alignment() & Qt::AlignVCenter)
    y = box.top() + (box.height() - line.height()) / 2;
  // The label's origin is mapped into top's coordinates, then the line's offset and its ascent are
  // added.
  return label.mapTo(&top, QPoint(0, 0)).y() + y + line.ascent();
}

class StorageView : public ::testing::Test {
protected:
  StateFixture state;
  FakePlatform desktop;
  // The clock and desktop services come from the fake platform; desktop.desktop.clipboard records
  // what gets copied.
  app::StorageDashboard::Services services{desktop.mainThread, desktop.background, desktop.clock,
                                           desktop.desktop};

  // A fixed report whose total, under StorageReport::macKey, is 600 GB. The largest other figure
  // is 40 GB, and one figure is only 1 MB.
  static StorageReport report() {
    StorageReport r;
    r.measuredAt = 1'700'000'000;
    r.bytes = {{std::string(StorageReport::macKey), 600 * GB},
               {"Android端末", 40 * GB},
               {"iOS端末", 10 * GB},
               {"Xcode生成物", 1'000'000}};
    return r;
  }

  // Too small for its column, so that the column scrolls.
  static void shrink(QWidget &view) {
    view.setMinimumSize(0, 0);
    view.resize(view.minimumSizeHint().width(), view.minimumSizeHint().height() + 40);
  }
};

TEST_F(StorageView, FirstCheckWithNothingKnown) {
  // No earlier report, and a measurement that returns nothing for every label.
  app::StorageDashboard model(std::nullopt, services, [](const std::string &) { return std::nullopt; });
  auto window = qt::makeStorageWindow(model);
  QWidget &view = widgetOf(*window);
  window->show();
  // Measuring stays pending until desktop.settle(), so the checks below see the measuring state.
  model.measure();

  EXPECT_EQ(view.windowTitle(), "容量の内訳");
  EXPECT_EQ(view.minimumSize(), QSize(460, 420));
  EXPECT_EQ(view.size(), QSize(560, 590));
  EXPECT_EQ(child<QLabel>(view, "total")->text(), "—");
  EXPECT_EQ(child<QLabel>(view, "total")->accessibleName(), "使用量未取得");
  QWidget *ios = child<QWidget>(view, "row:iOS端末");
  EXPECT_EQ(child<QLabel>(*ios, "note")->text(), "測定中");
  EXPECT_EQ(child<QLabel>(*ios, "value")->text(), "—");
  EXPECT_EQ(child<QLabel>(view, "progressText")->text(), "測定中  0 / 7 項目");
  EXPECT_FALSE(shows(child<QLabel>(view, "progressBaseline")));
  EXPECT_FALSE(child<QPushButton>(view, "remeasure")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(view, "copy")->isEnabled());
  EXPECT_EQ(child<QPushButton>(view, "copy")->text(), "AIへの調査依頼をコピー");

  // Device groups start closed; opened, they say there is nothing to show.
  for (const char *name : {"row:iOS端末", "row:Android端末"}) {
    QWidget *row = child<QWidget>(view, name);
    EXPECT_FALSE(shows(child<QWidget>(*row, "devices"))) << name;
    child<QToolButton>(*row, "toggle")->click();
    EXPECT_TRUE(shows(child<QWidget>(*row, "devices"))) << name;
    EXPECT_EQ(child<QLabel>(*row, "deviceEmpty")->text(), "表示できる端末がありません");
  }

  // Every measurement has returned nothing, so the rows change from measuring to unavailable, and
  // both buttons become usable.
  desktop.settle();
  EXPECT_TRUE(child<QPushButton>(view, "remeasure")->isEnabled());
  EXPECT_EQ(child<QLabel>(*ios, "note")->text(), "取得できません");
  EXPECT_TRUE(child<QPushButton>(view, "copy")->isEnabled()) << "an incomplete report can be copied too";
  window->close();
}

TEST_F(StorageView, BarsCopyAndNarrowButtons) {
  app::StorageDashboard model(report(), services);
  auto window = qt::makeStorageWindow(model);
  QWidget &view = widgetOf(*window);
  window->show();
  QApplication::processEvents();

  EXPECT_EQ(child<QLabel>(view, "total")->text(), "600 GB");
  // Returns the bar's fillWidth property and its full width in pixels.
  auto fill = [&](const char *row) {
    QWidget *bar = child<QWidget>(*child<QWidget>(view, row), "bar");
    return std::pair{bar->property("fillWidth").toInt(), bar->width()};
  };
  auto [largestFill, width] = fill("row:Android端末");
  EXPECT_GT(width, 300);
  // Bars are scaled to the largest row other than the total: Android at 40 GB fills its whole bar.
  EXPECT_EQ(largestFill, width);
  // iOS at 10 GB is a quarter of 40 GB, rounded: a width of 402 gives (402 + 2) / 4 = 101.
  EXPECT_EQ(fill("row:iOS端末").first, (width + 2) / 4);
  // At scale, 1 MB would be under one pixel, but it is drawn 3 px wide.
  EXPECT_EQ(fill("row:Xcode生成物").first, 3) << "tiny figures stay visible";
  // A row missing from the report gets no fill.
  EXPECT_EQ(fill("row:iOSランタイム").first, 0);

  auto *copy = child<QPushButton>(view, "copy");
  ASSERT_TRUE(copy->isEnabled());
  copy->click();
  EXPECT_EQ(copy->text(), "コピーしました");
  // Still focused from the click: the checkmark in the button's text colour.
  EXPECT_EQ(inkOf(copy->icon(), QIcon::Active).rgb(), buttonText(*copy));
  EXPECT_EQ(inkOf(child<QPushButton>(view, "remeasure")->icon(), QIcon::Active).rgb(),
            buttonText(*child<QPushButton>(view, "remeasure")));
  // The click put exactly one entry on the fake clipboard.
  EXPECT_EQ(desktop.desktop.clipboard.size(), 1u);

  QWidget *buttons = child<QWidget>(view, "buttons");
  EXPECT_FALSE(buttons->property("stacked").toBool());
  // Narrower than the two buttons side by side, whatever fonts this machine has.
  auto *remeasure = child<QPushButton>(view, "remeasure");
  // Taken from the buttons' own size hints, so the width stays valid whatever fonts are installed.
  const int sideBySide = remeasure->sizeHint().width() + copy->sizeHint().width();
  view.setMinimumSize(0, 0);
  // The window is shrunk so the buttons' area ends one pixel narrower than sideBySide. For
  // example, buttons 500 px wide and sideBySide 300 shrink the window by 201 px.
  view.resize(view.width() - (buttons->width() - sideBySide) - 1, 590);
  QApplication::processEvents();
  EXPECT_LT(buttons->width(), sideBySide);
  EXPECT_TRUE(buttons->property("stacked").toBool());
  // When stacked, remeasure sits wholly above copy.
  EXPECT_LT(remeasure->geometry().bottom(), copy->geometry().top());
  window->close();
}

// The total and its status, then its change, stand on one baseline.
TEST_F(StorageView, TotalAndItsNoteShareABaseline) {
  // The remeasured total is 605 GB against the stored 600 GB; every other label measures 1 GB.
  app::StorageDashboard model(report(), services,
                              [](const std::string &label) -> std::optional<std::int64_t> {
                                return label == StorageReport::macKey ? 605 * GB : 1 * GB;
                              });
  auto window = qt::makeStorageWindow(model);
  QWidget &view = widgetOf(*window);
  window->show();
  auto *total = child<QLabel>(view, "total");
  auto *note = child<QLabel>(view, "totalNote");
  // With the total's font over twice the note's size, top or centre alignment would miss the
  // shared baseline by far more than the 0.5 px allowed.
  ASSERT_GT(total->font().pixelSize(), 2 * note->font().pixelSize()) << "the case worth checking";

  // Before results arrive, the note marks the shown total as the previous value.
  model.measure();
  QApplication::processEvents();
  ASSERT_TRUE(shows(note));
  EXPECT_EQ(note->text(), "前回値");
  EXPECT_NEAR(baseline(*note, view), baseline(*total, view), 0.5);

  desktop.settle();
  QApplication::processEvents();
  EXPECT_EQ(total->text(), "605 GB");
  // 605 GB minus the stored 600 GB gives the change "+5.0 GB".
  EXPECT_EQ(note->text(), "+5.0 GB");
  EXPECT_NEAR(baseline(*note, view), baseline(*total, view), 0.5);
  // Each label is at least as tall as its size hint, so the shared baseline does not cost either
  // label its text.
  for (QLabel *label : {total, note})
    EXPECT_GE(label->height(), label->sizeHint().height()) << label->text().toStdString();
  window->close();
}

// Tab goes down the window: the device groups' arrows in the order shown,
// then the two buttons; each shows the focus and acts on Space.
TEST_F(StorageView, EveryTabStopShowsTheFocusAndActsOnSpace) {
  app::StorageDashboard model(report(), services);
  auto window = qt::makeStorageWindow(model);
  QWidget &view = widgetOf(*window);
  window->show();
  const auto stops = test::walkTabStops(view);
  // A group's arrow by its group's row.
  std::vector<std::string> names = test::controlStopNames(stops, [](QWidget &w) {
    return (w.objectName() == "toggle" ? w.parentWidget()->objectName() : w.objectName()).toStdString();
  });
  const std::vector<std::string> expected = {"row:Android端末", "row:iOS端末", "remeasure", "copy"};
  const auto first = std::find(names.begin(), names.end(), expected.front());
  ASSERT_NE(first, names.end());
  // The walk may start anywhere in the Tab cycle, so the list is rotated to begin at the first
  // expected stop.
  std::rotate(names.begin(), first, names.end());
  EXPECT_EQ(names, expected);

  // A group's arrow is named by the group's title as shown beside it.
  for (const char *group : {"Android端末", "iOS端末"}) {
    QWidget *row = child<QWidget>(view, QString("row:") + group);
    const QString name = child<QToolButton>(*row, "toggle")->accessibleName();
    EXPECT_EQ(name, group);
    bool titled = false;
    // The title must be a visible label in the same row whose text equals the arrow's accessible
    // name.
    for (QLabel *label : row->findChildren<QLabel *>())
      titled = titled || (label->text() == name && label->isVisible());
    EXPECT_TRUE(titled) << "no title " << name.toStdString() << " in the row";
  }

  QWidget *ios = child<QWidget>(view, "row:iOS端末");
  auto *toggle = child<QToolButton>(*ios, "toggle");
  toggle->setFocus(Qt::TabFocusReason);
  // Space on a focused arrow opens its group, as a click does.
  test::pressKey(*toggle, Qt::Key_Space);
  EXPECT_TRUE(shows(child<QWidget>(*ios, "devices")));
  window->close();
}

// In a window too small for its column: the page keys scroll the column
// from every control, the groups' arrows and the buttons below alike, and
// Tab onto an arrow out of view brings it into view.
TEST_F(StorageView, TheKeyboardReachesTheWholeColumn) {
  app::StorageDashboard model(report(), services);
  auto window = qt::makeStorageWindow(model);
  QWidget &view = widgetOf(*window);
  window->show();
  QWidget *android = child<QToolButton>(*child<QWidget>(view, "row:Android端末"), "toggle");
  QWidget *ios = child<QToolButton>(*child<QWidget>(view, "row:iOS端末"), "toggle");
  QWidget *remeasure = child<QPushButton>(view, "remeasure");
  QWidget *copy = child<QPushButton>(view, "copy");
  // Opening both groups makes the column long enough to scroll more than a page once the window
  // has shrunk.
  static_cast<QToolButton *>(android)->click();
  static_cast<QToolButton *>(ios)->click();
  shrink(view);
  view.activateWindow();
  QApplication::processEvents();
  auto *scroll = child<QScrollArea>(view, "scroll");
  QScrollBar *bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), bar->pageStep()) << "the column must scroll more than a page";
  // True only when the widget's whole rect, mapped into the viewport, lies inside the viewport.
  auto inView = [&](QWidget *w) {
    return scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
  };

  for (QWidget *stop : {android, ios, remeasure, copy}) {
    SCOPED_TRACE(stop->objectName() == "toggle" ? stop->accessibleName().toStdString()
                                                : stop->objectName().toStdString());
    stop->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), stop);
    // The second step checks that PageDown at the end stays at the maximum.
    expectKeysScroll(*bar, *stop,
                     {
                         {Qt::Key_PageDown, 0, bar->pageStep()},
                         {Qt::Key_PageDown, bar->maximum(), bar->maximum()},
                         {Qt::Key_PageUp, bar->maximum(), bar->maximum() - bar->pageStep()},
                         {Qt::Key_End, 0, bar->maximum()},
                         {Qt::Key_Home, bar->maximum(), 0},
                     });
  }

  // Tab from the last button comes round to the first arrow, Shift+Tab from
  // the first button goes back to the last arrow; each is out of view first.
  const struct {
    QWidget *from;
    Qt::KeyboardModifiers modifiers;
    QWidget *to;
  } moves[] = {{copy, Qt::NoModifier, android}, {remeasure, Qt::ShiftModifier, ios}};
  for (const auto &move : moves) {
    SCOPED_TRACE(move.to->accessibleName().toStdString());
    move.from->setFocus(Qt::TabFocusReason);
    // Tries the top, then the bottom, stopping at the first scroll position that hides the target.
    for (const int end : {0, bar->maximum()}) {
      bar->setValue(end);
      if (!inView(move.to))
        break;
    }
    ASSERT_FALSE(inView(move.to)) << "in view from both ends: the window is not small enough";
    // Shift+Tab reaches a widget as Key_Backtab with the Shift modifier, so that combination is
    // what gets sent.
    test::pressKey(*move.from, move.modifiers ? Qt::Key_Backtab : Qt::Key_Tab, move.modifiers);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), move.to);
    EXPECT_TRUE(inView(move.to)) << "scrolled to " << bar->value() << " of " << bar->maximum();
  }
  window->close();
}

// The column's scroll bar thumb stands out from its track, light and dark.
TEST_F(StorageView, TheScrollBarThumbStandsOut) {
  // A new dashboard and window are built for each colour scheme.
  test::inLightAndDark([&] {
    app::StorageDashboard model(report(), services);
    auto window = qt::makeStorageWindow(model);
    QWidget &view = widgetOf(*window);
    window->show();
    // Shrinking the window makes the column scroll, so its bar is shown.
    shrink(view);
    QApplication::processEvents();
    QScrollBar &bar = *child<QScrollArea>(view, "scroll")->verticalScrollBar();
    ASSERT_TRUE(bar.isVisible());
    // The thumb is checked at the top of its track.
    ASSERT_EQ(bar.value(), 0);
    test::expectThumbStandsOut(bar);
    window->close();
  });
}

} // namespace
