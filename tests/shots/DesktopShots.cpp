// Scenes of the desktop's own pieces: the status icon's pictures, the menu
// symbols, a menu with every kind of item, and the alerts.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/StatusIcon.hpp"
#include "qt/MenuRenderer.hpp"
#include "qt/MessageDialogs.hpp"
#include "qt/PhoneIcon.hpp"
#include "qt/Symbols.hpp"
#include "tests/shots/Scenes.hpp"

using namespace korvel;

namespace {

// The two fills a picture sheet puts behind its pictures; pictureSheet pairs each with a
// contrasting ink colour.
const QColor lightPanel(0xf0, 0xf0, 0xf0), darkPanel(0x24, 0x24, 0x24);

// A sheet of pictures on a light and a dark background, each at its real
// size and magnified.
template <class Draw>
void pictureSheet(const std::string &outDir, const std::string &name, const QStringList &captions,
                  int cellWidth, int cellHeight, Draw draw) {
  // Each caption makes one column. Row 0 holds the caption and rows 1 to 4 hold light at zoom 1,
  // light at zoom 4, dark at zoom 1 and dark at zoom 4, so n captions give a 5-row grid of n
  // columns.
  QWidget sheet;
  // The grid and every label it takes are owned by sheet, so they all go away when the function
  // returns.
  auto *grid = new QGridLayout(&sheet);
  int column = 0;
  for (const QString &caption : captions) {
    auto *label = new QLabel(caption);
    // Plain text, so captions with markup characters or line breaks are drawn as written.
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, 0, column);
    int row = 1;
    for (bool dark : {false, true}) {
      const QColor background = dark ? darkPanel : lightPanel;
      const QColor ink = dark ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x20, 0x20, 0x20);
      for (int zoom : {1, 4}) {
        // The pixmap is the cell scaled by zoom: a 24 by 24 cell gives 24x24 and 96x96 pictures.
        // draw receives the whole pixmap as its rectangle and must fit its picture to it.
        QPixmap picture(cellWidth * zoom, cellHeight * zoom);
        picture.fill(background);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        draw(painter, column, ink, QRect(0, 0, cellWidth * zoom, cellHeight * zoom));
        // Painting is ended before the pixmap is handed to the label, so the label gets the
        // finished picture.
        painter.end();
        auto *cell = new QLabel;
        cell->setPixmap(picture);
        grid->addWidget(cell, row++, column);
      }
    }
    ++column;
  }
  shots::saveWidget(sheet, outDir, name);
}

} // namespace

// Each count becomes one column; the captions come from StatusIcon::description and the lambda
// below indexes counts by the column it is handed, so captions and pictures stay matched only
// while both walk counts in the same order.
KORVEL_SCENE("status-icon") {
  const std::vector<int> counts = {0, 1, 3, 9, 12};
  QStringList captions;
  for (int count : counts)
    captions << QString::fromStdString(app::StatusIcon::description(count));
  pictureSheet(outDir, "status-icon", captions, 24, 24,
               [&](QPainter &painter, int column, const QColor &ink, const QRect &cell) {
                 const QImage image = qt::PhoneIcon::make(counts[column], ink);
                 // Centred at the tray's 24-pixel size: height 18 points -> 22 pixels.
                 QSizeF size(image.width(), image.height());
                 // Fits the image's aspect ratio into 92% of the cell: a 24-pixel cell allows
                 // 22.08 pixels, a 96-pixel cell 88.32, and the image's longer side fills that
                 // box.
                 size.scale(cell.size() * 0.92, Qt::KeepAspectRatio);
                 QRectF target(QPointF(0, 0), size);
                 // Centring the fitted rectangle splits any leftover width or height evenly on
                 // both sides.
                 target.moveCenter(QRectF(cell).center());
                 painter.drawImage(target, image);
               });
}

KORVEL_SCENE("symbols") {
  QStringList captions;
  for (const auto &name : qt::Symbols::names())
    captions << QString::fromStdString(name).replace('.', '\n');
  pictureSheet(outDir, "symbols", captions, 16, 16,
               [&](QPainter &painter, int column, const QColor &ink, const QRect &cell) {
                 const QPixmap symbol =
                     qt::Symbols::pixmap(qt::Symbols::names()[column], cell.width(), 1, ink);
                 painter.drawPixmap(cell.topLeft(), symbol);
               });
}

KORVEL_SCENE("menu-kinds") {
  // Shared, so the "more" item below can hold the submenu by pointer.
  auto sub = std::make_shared<app::Menu>();
  sub->items.push_back(app::MenuItem::actionItem("サブメニューの項目", [] {}));
  app::Menu model;
  // Labels carry '&', so the shot shows whether the renderer draws it literally or takes it as a
  // Qt mnemonic.
  model.items.push_back(app::MenuItem::headerItem("見出し & 区切り"));
  app::MenuItem phone = app::MenuItem::actionItem("Pixel_7 & Co", [] {});
  phone.image = "iphone";
  model.items.push_back(phone);
  app::MenuItem checked = app::MenuItem::actionItem("チェックあり", [] {});
  checked.checked = true;
  model.items.push_back(checked);
  app::MenuItem disabled = app::MenuItem::disabledItem("読み込み中…");
  disabled.image = "clock.arrow.circlepath";
  model.items.push_back(disabled);
  model.items.push_back(app::MenuItem::separatorItem());
  // An empty action paired with a submenu is how this item is given to the renderer as a cascading
  // entry.
  app::MenuItem more = app::MenuItem::actionItem("その他", {});
  more.image = "gearshape";
  more.submenu = sub;
  model.items.push_back(more);
  model.items.push_back(app::MenuItem::actionItem("終了", [] {}));
  // The runner handed to render ignores every action, so nothing in the menu can run during the
  // shot.
  auto menu = qt::MenuRenderer::render(model, [](std::function<void()>) {});
  menu->popup(QPoint(40, 40));
  // Gives the popup 200 ms to lay out and paint before it is grabbed.
  shots::settle(200);
  shots::saveWidget(*menu, outDir, "menu-kinds");
  menu->hide();
}

KORVEL_SCENE("alerts") {
  // Through the real dialogs: each box is saved and dismissed from inside
  // its own event loop.
  qt::MessageDialogs dialogs;
  // name is captured by reference and read only when the timer fires, so each box is saved under
  // the name assigned just before its dialog runs.
  std::string name;
  dialogs.aboutToRun = [&](QMessageBox &box) {
    // The timer belongs to the box and fires inside the box's own modal loop. Rejecting the box
    // ends that loop, which lets confirm or alert return to the scene.
    QTimer::singleShot(200, &box, [&] {
      shots::saveWidget(box, outDir, name);
      box.reject();
    });
  };
  name = "alert-confirm";
  dialogs.confirm("Pixel_7 を停止しますか？ <b>markup stays text</b>",
                  "/home/dev/src/app-<i>worktree</i> & co", "停止する");
  name = "alert-ok";
  dialogs.alert("端末を起動できませんでした。<br>Pixel_7");
}
