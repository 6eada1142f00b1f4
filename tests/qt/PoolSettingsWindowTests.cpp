#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>

#include <filesystem>

#include "app/PoolSettingsModel.hpp"
#include "core/PrivateState.hpp"
#include "qt/PoolSettingsWindow.hpp"
#include "qt/SettingsButton.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"
#include "support/FakePlatform.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Devices::Pool;

namespace {

PoolInventory mixedInventory() {
  using Choice = PoolInventory::Choice;
  return PoolInventory{{Choice{"Dev iPhone 1", DeviceKind::ios, Pool::ios, std::nullopt},
                        Choice{"Dev iPad", DeviceKind::ios, Pool::ipad, std::nullopt},
                        Choice{"Ombra UI 1", DeviceKind::ios, std::nullopt, PoolNotes::ombra}},
                       true,
                       false};
}

void press(QWidget &window, int key) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(&window, &event);
}

struct ViewFixture {
  StateFixture state;
  FakePlatform desk;
  int saves = 0, closes = 0;
  app::PoolSettingsModel model{state.stateDir(),
                               desk.mainThread,
                               desk.background,
                               desk.desktop,
                               [this] { ++saves; },
                               [this] { ++closes; },
                               [](const std::string &) { return mixedInventory(); }};
  std::unique_ptr<app::WindowView> view = qt::makePoolSettingsWindow(model, [] {});
  QWidget &window = static_cast<qt::WidgetWindow &>(*view).widget();

  ViewFixture() { PrivateState::prepareDirectory(state.stateDir()); }
  void load() {
    model.reload();
    desk.settle();
  }
  // Visible texts of every label in the window, in creation order.
  QStringList visibleTexts() const {
    QStringList texts;
    for (auto *label : window.findChildren<QLabel *>())
      if (label->isVisibleTo(&window) && !label->text().isEmpty())
        texts << label->text();
    return texts;
  }
  qt::SettingsButton *button(const QString &text) const {
    for (auto *b : window.findChildren<qt::SettingsButton *>())
      if (b->text() == text)
        return b;
    return nullptr;
  }
  QCheckBox *tick(const QString &accessibleName) const {
    for (auto *box : window.findChildren<QCheckBox *>())
      if (box->accessibleName() == accessibleName && box->isVisibleTo(&window))
        return box;
    return nullptr;
  }
};

} // namespace

TEST(PoolSettingsView, BeforeTheFirstLoadOnlyTheSearchShows) {
  ViewFixture f;
  f.model.reload(); // discovery still queued
  f.view->show();
  const QStringList texts = f.visibleTexts();
  EXPECT_TRUE(texts.contains("端末を検索中…"));
  EXPECT_FALSE(texts.contains("iOS シミュレーター"));
  EXPECT_FALSE(texts.contains("一覧から共用する端末を選んでください"));
  EXPECT_TRUE(f.window.findChildren<QCheckBox *>().isEmpty());
  EXPECT_FALSE(f.button("設定を保存")->isEnabled());
  EXPECT_FALSE(f.button("再検索")->isEnabled());
  EXPECT_TRUE(f.button("閉じる")->isEnabled());
  EXPECT_TRUE(f.button("予約手順をコピー")->isEnabled());

  press(f.window, Qt::Key_Return);
  EXPECT_EQ(f.saves, 0) << "Return does nothing while saving is disabled";
  EXPECT_FALSE(exists(f.state.stateDir() + "/config.json"));
  press(f.window, Qt::Key_Escape);
  EXPECT_EQ(f.closes, 1);
}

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
  EXPECT_EQ(items, (QStringList{"予約種別", "iPhone", "Duo"}));
  pool->menu()->actions()[2]->trigger();
  EXPECT_EQ(f.model.selectedPool("Dev iPhone 1", DeviceKind::ios), Pool::duo);

  f.tick("Dev iPad")->click();
  EXPECT_EQ(f.model.selectedPool("Dev iPad", DeviceKind::ios), std::nullopt);
  EXPECT_FALSE(f.tick("Dev iPad")->isChecked()) << "the list was rebuilt from the model";

  press(f.window, Qt::Key_Return);
  EXPECT_EQ(f.saves, 1);
  EXPECT_EQ(DevicePools::configuration(f.state.stateDir())->operator[](Pool::duo),
            std::vector<std::string>{"Dev iPhone 1"});
}

TEST(PoolSettingsView, SaveErrorShowsInTheFooterUntilTheNextChange) {
  ViewFixture f;
  f.load();
  f.view->show();
  std::filesystem::create_directory(f.state.stateDir() + "/config.json");
  f.button("設定を保存")->click();
  EXPECT_EQ(f.closes, 0);
  EXPECT_TRUE(f.visibleTexts().contains(app::PoolSettingsModel::saveErrorText));
  f.tick("Dev iPad")->click();
  EXPECT_FALSE(f.visibleTexts().contains(app::PoolSettingsModel::saveErrorText));
}

TEST(PoolSettingsView, CopyButtonTurnsIntoConfirmation) {
  ViewFixture f;
  f.load();
  f.button("予約手順をコピー")->click();
  EXPECT_EQ(f.desk.desktop.clipboard, std::vector{app::PoolSettingsModel::reservationGuide()});
  EXPECT_TRUE(f.button("コピーしました"));
  EXPECT_FALSE(f.button("予約手順をコピー"));
}

TEST(PoolSettingsView, ChangesOutsideTheListKeepItsRows) {
  ViewFixture f;
  f.load();
  f.view->show();
  const QPointer<QCheckBox> before = f.tick("Dev iPhone 1");
  ASSERT_TRUE(before);

  f.button("予約手順をコピー")->click();
  f.button("再検索")->click(); // finds the same devices
  f.desk.settle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(before) << "the row was rebuilt";
  EXPECT_EQ(f.tick("Dev iPhone 1"), before.data());

  f.tick("Dev iPad")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(f.tick("Dev iPad")->isChecked()) << "a change of the list still shows";
}

TEST(PoolSettingsView, ConfigurationErrorShownInTheList) {
  ViewFixture f;
  writeFile(f.state.stateDir() + "/config.json", "{", 0600);
  f.load();
  f.view->show();
  EXPECT_TRUE(f.visibleTexts().contains(app::PoolSettingsModel::loadErrorText));
  EXPECT_FALSE(f.visibleTexts().contains("端末を検索中…"));
  EXPECT_FALSE(f.button("設定を保存")->isEnabled());
  EXPECT_TRUE(f.button("再検索")->isEnabled());
}

TEST(PoolSettingsView, ColoursFollowTheDesktopPalette) {
  const QPalette saved = QApplication::palette();
  QPalette dark = saved;
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  {
    ViewFixture f;
    EXPECT_EQ(f.window.palette().color(QPalette::Window), QColor::fromRgbF(1, 1, 1));
    QApplication::setPalette(dark);
    EXPECT_EQ(f.window.palette().color(QPalette::Window), QColor::fromRgbF(0.10f, 0.11f, 0.13f));
  }
  QApplication::setPalette(saved);
}

TEST(SettingsButton, SizesAndFillOpacity) {
  constexpr int ring = qt::SettingsButton::ringMargin;
  qt::SettingsButton close(QStringLiteral("閉じる"), false, 96);
  EXPECT_EQ(close.sizeHint().width(), 96 + 2 * ring) << "short titles get the minimum width";
  EXPECT_GE(close.sizeHint().height(), 28 + 2 * ring);
  qt::SettingsButton copy(QStringLiteral("予約手順をコピー"), false, 0);
  copy.setIcon(qt::SettingsButton::Icon::copy);
  EXPECT_GT(copy.sizeHint().width(), 2 * 12 + 2 * ring + 60) << "label and icon fit with 12 each side";

  struct Case {
    const char *label;
    bool prominent, enabled, pressed;
    int alpha;
  };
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
