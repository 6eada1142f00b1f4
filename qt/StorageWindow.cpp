// The storage window: the Mac total in large type, the breakdown rows with
// proportional bars (the two device rows open into per-device lists) in a
// scrolling column, and a footer with the check's progress or time and the
// two buttons. Every widget is made once; a change of the model updates
// texts, bars and the row order in place.
#include <algorithm>
#include <map>
#include <vector>

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/StorageDisplay.hpp"
#include "qt/SlimScrollBar.hpp"
#include "qt/Symbols.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/WindowDivider.hpp"
#include "qt/WindowText.hpp"
#include "qt/Windows.hpp"

namespace korvel::qt {

namespace {

namespace Display = app::StorageDisplay;

QString text(const std::string &utf8) { return QString::fromStdString(utf8); }

// How far below its top a label draws the baseline of its first line.
qreal firstAscent(const QLabel &label) {
  QTextLayout layout(label.text(), label.font());
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  return line.isValid() ? line.ascent() : QFontMetricsF(label.font()).ascent();
}

// A label's share of the largest figure: a pale track over the full width
// and, for a non-zero share, a fill never thinner than 3 px.
class UsageBar : public QWidget {
public:
  UsageBar() {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  void setShare(double fraction, bool provisional) {
    if (fraction == fraction_ && provisional == provisional_)
      return;
    fraction_ = fraction;
    provisional_ = provisional;
    setProperty("fillWidth", fillWidth());
    update();
  }

  int fillWidth() const {
    if (fraction_ <= 0)
      return 0;
    return std::max(static_cast<int>(fraction_ * width() + 0.5), 3);
  }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QWidget::resizeEvent(event);
    setProperty("fillWidth", fillWidth());
  }

  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal radius = height() / 2.0;
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.08);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (const int fill = fillWidth(); fill > 0) {
      QColor accent = palette().color(QPalette::Highlight);
      accent.setAlphaF(provisional_ ? 0.4 : 0.9);
      painter.setBrush(accent);
      painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
    }
  }

private:
  double fraction_ = 0;
  bool provisional_ = false;
};

// The text line and bar of one label.
class UsageRow : public QWidget {
public:
  explicit UsageRow(const std::string &label) {
    name_ = WindowText::label(text(label), WindowText::subheadline());
    note_ = WindowText::label("", WindowText::caption(), true);
    note_->setObjectName("note");
    value_ = WindowText::label("—", WindowText::subheadline(QFont::DemiBold));
    value_->setObjectName("value");
    bar_ = new UsageBar;
    bar_->setObjectName("bar");

    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(name_);
    line->addSpacing(8);
    line->addStretch(1);
    line->addWidget(note_);
    line->addWidget(value_);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addLayout(line);
    column->addWidget(bar_);
  }

  void showValues(const app::StorageDashboard &model, const std::string &label) {
    const auto note = Display::note(model, label);
    note_->setText(note ? text(note->text) : QString());
    note_->setVisible(note.has_value());
    note_->setAccessibleName(note && note->isChange ? "前回との差 " + text(note->text) : QString());
    value_->setText(text(Display::valueText(model, label)));
    bar_->setShare(Display::barFraction(model, label), model.status(label).has_value());
    setAccessibleName(name_->text() + " " + note_->text() + " " + value_->text());
  }

private:
  QLabel *name_;
  QLabel *note_;
  QLabel *value_;
  UsageBar *bar_;
};

// The per-device list of one kind, shown inside its disclosure group.
class DeviceList : public QWidget {
public:
  explicit DeviceList(DeviceKind kind) : kind_(kind) {
    empty_ = WindowText::label("", WindowText::caption(), true);
    empty_->setObjectName("deviceEmpty");
    caption_ = WindowText::wrappingLabel("", WindowText::caption(), true);
    caption_->setObjectName("deviceCaption");
    caption_->setWordWrap(true);
    footnote_ = WindowText::wrappingLabel(
        "一覧は利用可能な端末を表示しています。上の合計には端末一覧に出ないデータも含まれます。",
        WindowText::caption(), true);
    footnote_->setWordWrap(true);
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(7);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 8, 0, 4);
    column->setSpacing(7);
    column->addWidget(empty_);
    column->addWidget(caption_);
    column->addLayout(rows_);
    column->addWidget(footnote_);
  }

  void showValues(const app::StorageDashboard &model) {
    const auto lines = Display::deviceLines(model, kind_);
    empty_->setVisible(lines.empty());
    empty_->setText(text(Display::noDevicesText(model)));
    const auto caption = lines.empty() ? std::nullopt : Display::deviceCaption(model);
    caption_->setVisible(caption.has_value());
    caption_->setText(caption ? text(*caption) : QString());
    footnote_->setVisible(!lines.empty());
    if (!sameLines(lines))
      replaceRows(lines);
  }

private:
  bool sameLines(const std::vector<Display::DeviceLine> &lines) const {
    return std::equal(lines.begin(), lines.end(), shown_.begin(), shown_.end(),
                      [](const Display::DeviceLine &a, const Display::DeviceLine &b) {
                        return a.id == b.id && a.name == b.name && a.change == b.change && a.size == b.size;
                      });
  }

  // The device record changes only when a device measurement ends, so the
  // few rows of this list are simply made again then.
  void replaceRows(const std::vector<Display::DeviceLine> &lines) {
    while (QLayoutItem *item = rows_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const auto &line : lines) {
      auto *row = new QWidget;
      row->setObjectName("device:" + text(line.id));
      auto *layout = new QHBoxLayout(row);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(10);
      QLabel *name = WindowText::label(text(line.name), WindowText::subheadline());
      name->setMinimumWidth(40);
      layout->addWidget(name, 1);
      layout->addSpacing(8);
      QString accessible = text(line.name);
      if (line.change) {
        layout->addWidget(WindowText::label(text(*line.change), WindowText::caption(), true));
        accessible += " " + text(*line.change);
      }
      layout->addWidget(WindowText::label(text(line.size), WindowText::subheadline()));
      row->setAccessibleName(accessible + " " + text(line.size));
      rows_->addWidget(row);
    }
    shown_ = lines;
  }

  DeviceKind kind_;
  QLabel *empty_;
  QLabel *caption_;
  QLabel *footnote_;
  QVBoxLayout *rows_;
  std::vector<Display::DeviceLine> shown_;
};

// One breakdown row: the usage row, and for the device labels a disclosure
// group around it, closed at first.
class BreakdownRow : public QWidget {
public:
  BreakdownRow(const std::string &label, std::optional<DeviceKind> devices) : label_(label) {
    setObjectName("row:" + text(label));
    usage_ = new UsageRow(label);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!devices) {
      column->addWidget(usage_);
      return;
    }
    toggle_ = new QToolButton;
    toggle_->setObjectName("toggle");
    toggle_->setAutoRaise(true);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setCheckable(true);
    toggle_->setFixedSize(16, 16);
    // Says which group it opens, in the group's own title.
    toggle_->setAccessibleName(text(label));
    // Reached by Tab only; the ring shows where the keyboard is.
    toggle_->setStyleSheet("QToolButton { border: none; }"
                           "QToolButton:focus { border: 2px solid palette(highlight); border-radius: 4px; }");
    list_ = new DeviceList(*devices);
    list_->setObjectName("devices");
    list_->setVisible(false);
    connect(toggle_, &QToolButton::toggled, this, [this](bool open) {
      toggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
      list_->setVisible(open);
    });
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(toggle_, 0, Qt::AlignTop);
    header->addWidget(usage_, 1);
    column->addLayout(header);
    column->addWidget(list_);
  }

  void showValues(const app::StorageDashboard &model) {
    usage_->showValues(model, label_);
    if (list_)
      list_->showValues(model);
  }

  // What Tab stops at in this row, if anything.
  QWidget *focusStop() const { return toggle_; }

protected:
  void mousePressEvent(QMouseEvent *event) override {
    // The whole label of a group opens and closes it, not only the arrow.
    if (toggle_ && usage_->geometry().contains(event->pos()))
      toggle_->toggle();
    QWidget::mousePressEvent(event);
  }

private:
  std::string label_;
  UsageRow *usage_;
  QToolButton *toggle_ = nullptr;
  DeviceList *list_ = nullptr;
};

// The two buttons side by side, or one above the other when they do not fit.
class ButtonRow : public QWidget {
public:
  ButtonRow(QPushButton *first, QPushButton *second) : first_(first), second_(second) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(first_, 0, Qt::AlignLeft);
    layout_->addStretch(1);
    layout_->addWidget(second_, 0, Qt::AlignLeft);
  }

  bool stacked() const { return layout_->direction() == QBoxLayout::TopToBottom; }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QWidget::resizeEvent(event);
    const int needed = first_->sizeHint().width() + layout_->spacing() + second_->sizeHint().width();
    const auto direction =
        needed <= event->size().width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction != layout_->direction()) {
      layout_->setDirection(direction);
      setProperty("stacked", stacked());
    }
  }

  QSize minimumSizeHint() const override {
    return {std::max(first_->sizeHint().width(), second_->sizeHint().width()),
            QWidget::minimumSizeHint().height()};
  }

private:
  QPushButton *first_;
  QPushButton *second_;
  QBoxLayout *layout_;
};

class StorageView : public QWidget {
public:
  explicit StorageView(app::StorageDashboard &model) : model_(model) {
    setWindowTitle("容量の内訳");
    setMinimumSize(460, 420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(createMain(), 1);
    column->addWidget(windowDivider());
    column->addWidget(createFooter());
    subscription_ = model_.subscribe([this] { reload(); });
    reload();
    resize(sizeHint());
    // Keyboard focus moving onto a group's arrow scrolls it into view, from
    // wherever Tab came (the buttons below the column too).
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
      if (now && scroll_->widget()->isAncestorOf(now))
        scroll_->ensureWidgetVisible(now);
    });
  }

  ~StorageView() override { disconnect(focusWatch_); }

  QSize sizeHint() const override { return {560, 590}; }

protected:
  // The column is no Tab stop, so the keys that page through it act from
  // any control of the window. (Inside the column the scroll area takes the
  // page keys itself; Home and End come here from there too.)
  void keyPressEvent(QKeyEvent *event) override {
    if (!scrollByKey(*scroll_->verticalScrollBar(), *event))
      QWidget::keyPressEvent(event);
  }

private:
  QWidget *createMain() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(20);

    // The Mac total.
    auto *macTitle = new QHBoxLayout;
    macTitle->setSpacing(5);
    auto *driveIcon = new QLabel;
    driveIcon->setPixmap(
        Symbols::pixmap("internaldrive", 14, devicePixelRatioF(), WindowText::secondary(palette())));
    macTitle->addWidget(driveIcon);
    macTitle->addWidget(WindowText::label("Mac全体の使用量", WindowText::subheadline(QFont::Medium), true));
    macTitle->addStretch(1);
    total_ = WindowText::label("—", WindowText::total());
    total_->setObjectName("total");
    totalNote_ = WindowText::label("", WindowText::caption(), true);
    totalNote_->setObjectName("totalNote");
    // Both top-aligned; alignTotalNote moves one down so their first lines
    // share a baseline.
    for (QLabel *label : {total_, totalNote_})
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *totalLine = new QHBoxLayout;
    totalLine->setSpacing(12);
    totalLine->addWidget(total_, 0, Qt::AlignTop);
    totalLine->addWidget(totalNote_, 0, Qt::AlignTop);
    totalLine->addStretch(1);
    auto *mac = new QVBoxLayout;
    mac->setSpacing(5);
    mac->addLayout(macTitle);
    mac->addLayout(totalLine);
    column->addLayout(mac);
    column->addWidget(windowDivider());

    // The breakdown.
    auto *breakdown = new QVBoxLayout;
    breakdown->setSpacing(12);
    breakdown->addWidget(WindowText::label("開発環境の内訳", WindowText::headline()));
    rows_ = new QVBoxLayout;
    rows_->setSpacing(12);
    rows_->setContentsMargins(0, 0, 0, 0);
    for (auto key : StorageReport::breakdownKeys) {
      const std::string label(key);
      std::optional<DeviceKind> devices;
      if (label == "iOS端末")
        devices = DeviceKind::ios;
      else if (label == "Android端末")
        devices = DeviceKind::android;
      rowByLabel_[label] = new BreakdownRow(label, devices);
    }
    breakdown->addLayout(rows_);
    auto *note = WindowText::wrappingLabel(
        "バーは内訳の最大項目を基準に表示。iOSランタイムはXcodeが報告するイメージ容量です。",
        WindowText::caption(), true);
    note->setWordWrap(true);
    breakdown->addWidget(note);
    column->addLayout(breakdown);
    column->addStretch(1);

    auto *scroll = scroll_ = new QScrollArea;
    scroll->setObjectName("scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop of its own, showing nothing: Tab reaches the groups'
    // arrows, and the column scrolls to keep the focused one in view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    // The settings list's thumb, on a track in the window colour.
    paintSlimScrollBar(*scroll->verticalScrollBar(), palette());
    return scroll;
  }

  QWidget *createFooter() {
    auto *footer = new QWidget;
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(24, 12, 24, 12);
    column->setSpacing(8);

    progress_ = new QWidget;
    auto *progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    auto *progressLine = new QHBoxLayout;
    progressText_ = WindowText::label("", WindowText::caption());
    progressText_->setObjectName("progressText");
    progressBaseline_ = WindowText::label("", WindowText::caption(), true);
    progressBaseline_->setObjectName("progressBaseline");
    progressLine->addWidget(progressText_);
    progressLine->addStretch(1);
    progressLine->addWidget(progressBaseline_);
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName("progressBar");
    progressBar_->setRange(0, StorageReport::measurementCount);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(6);
    progressColumn->addLayout(progressLine);
    progressColumn->addWidget(progressBar_);
    finished_ = WindowText::label("", WindowText::caption(), true);
    finished_->setObjectName("finishedText");

    remeasure_ = new QPushButton("再測定");
    remeasure_->setObjectName("remeasure");
    remeasure_->setIcon(Symbols::buttonIcon("arrow.clockwise", remeasure_->palette()));
    connect(remeasure_, &QPushButton::clicked, this, [this] { model_.remeasure(); });
    copy_ = new QPushButton;
    copy_->setObjectName("copy");
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copyReport(); });
    buttons_ = new ButtonRow(remeasure_, copy_);
    buttons_->setObjectName("buttons");

    column->addWidget(progress_);
    column->addWidget(finished_);
    column->addWidget(buttons_);
    return footer;
  }

  void reload() {
    const std::string mac(StorageReport::macKey);
    const auto total = model_.value(mac);
    total_->setText(text(Display::valueText(model_, mac)));
    total_->setAccessibleName(total ? total_->text() : QString("使用量未取得"));
    const auto totalNote = Display::note(model_, mac);
    totalNote_->setText(totalNote ? text(totalNote->text) : QString());
    totalNote_->setVisible(totalNote.has_value());
    alignTotalNote();

    const auto order = Display::orderedKeys(model_);
    if (order != shownOrder_) {
      for (const auto &label : shownOrder_)
        rows_->removeWidget(rowByLabel_[label]);
      for (const auto &label : order)
        rows_->addWidget(rowByLabel_[label]);
      shownOrder_ = order;
      // Tab goes down the window as it is shown: the groups, then the buttons.
      QWidget *previous = nullptr;
      for (const auto &label : order)
        if (QWidget *stop = rowByLabel_[label]->focusStop()) {
          if (previous)
            QWidget::setTabOrder(previous, stop);
          previous = stop;
        }
      if (previous)
        QWidget::setTabOrder(previous, remeasure_);
      QWidget::setTabOrder(remeasure_, copy_);
    }
    for (const auto &[label, row] : rowByLabel_)
      row->showValues(model_);

    progress_->setVisible(model_.isMeasuring());
    if (model_.isMeasuring()) {
      progressText_->setText(text(Display::progressText(model_)));
      const auto baseline = Display::progressBaseline(model_);
      progressBaseline_->setText(baseline ? text(*baseline) : QString());
      progressBaseline_->setVisible(baseline.has_value());
      progressBar_->setValue(static_cast<int>(model_.checked().size()));
    }
    const auto finished = Display::finishedText(model_);
    finished_->setVisible(finished.has_value());
    finished_->setText(finished ? text(*finished) : QString());

    remeasure_->setEnabled(!model_.isMeasuring());
    copy_->setText(model_.copied() ? "コピーしました" : "AIへの調査依頼をコピー");
    copy_->setIcon(Symbols::buttonIcon(model_.copied() ? "checkmark" : "doc.on.doc", copy_->palette()));
    copy_->setEnabled(!model_.isMeasuring() && model_.report().has_value());
  }

  // The smaller note stands on the total's baseline: the label with the
  // shorter first ascent moves down by the difference. Ascents come from the
  // texts as laid out, since a fallback font for some characters (Japanese
  // in a Latin font) raises a line's ascent.
  void alignTotalNote() {
    const int drop = qRound(firstAscent(*total_) - firstAscent(*totalNote_));
    total_->setContentsMargins(0, std::max(0, -drop), 0, 0);
    totalNote_->setContentsMargins(0, std::max(0, drop), 0, 0);
  }

  app::StorageDashboard &model_;
  QScrollArea *scroll_ = nullptr;
  QMetaObject::Connection focusWatch_;
  QLabel *total_ = nullptr;
  QLabel *totalNote_ = nullptr;
  QVBoxLayout *rows_ = nullptr;
  std::map<std::string, BreakdownRow *> rowByLabel_;
  std::vector<std::string> shownOrder_;
  QWidget *progress_ = nullptr;
  QLabel *progressText_ = nullptr;
  QLabel *progressBaseline_ = nullptr;
  QProgressBar *progressBar_ = nullptr;
  QLabel *finished_ = nullptr;
  QPushButton *remeasure_ = nullptr;
  QPushButton *copy_ = nullptr;
  ButtonRow *buttons_ = nullptr;
  app::Subscription subscription_; // last: ends before the widgets it updates go
};

} // namespace

std::unique_ptr<app::WindowView> makeStorageWindow(app::StorageDashboard &model) {
  return std::make_unique<WidgetWindow>(std::make_unique<StorageView>(model));
}

} // namespace korvel::qt
