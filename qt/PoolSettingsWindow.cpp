/*
 * Builds the shared-device settings window from app::PoolSettingsModel and keeps it in step with
 * that model. The constructor stacks a header, the device list beside a fixed side panel, and a
 * footer, with one-point dividers between them. It then subscribes so that each model change runs
 * reload(), which rereads the list, the summary, the copy button, the save error and the button
 * states. Buttons and keys only call the model (setPool, copyGuide, reload, close, save). Colours
 * come from SettingsColors and are worked out again in applyColors() whenever the application
 * palette changes.
 */
#include "qt/PoolSettingsWindow.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "qt/SettingsButton.hpp"
#include "qt/SettingsDeviceList.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/Windows.hpp"

namespace korvel::qt {

namespace {

// Converts using the view's explicit size, so the text need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A one-point line; a row's divider starts `indent` in from the left.
class Divider : public QWidget {
public:
  // Horizontal dividers are fixed at one pixel high and stretch across; vertical ones are one
  // pixel wide and stretch down. Every divider in this file is made with indent 0.
  Divider(Qt::Orientation orientation, int indent, QColor color) : indent_(indent), color_(std::move(color)) {
    if (orientation == Qt::Horizontal) {
      setFixedHeight(1);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
      setFixedWidth(1);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
  }
  // The colour is read only in paintEvent, so update() is needed for the new one to show.
  void setColor(const QColor &color) {
    color_ = color;
    update();
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    QRect line = rect();
    // With indent 8 on a widget 100 wide, the line covers x 8 to 99.
    line.setLeft(indent_);
    painter.fillRect(line, color_);
  }

private:
  int indent_;
  QColor color_;
};

void clearLayout(QLayout *layout) {
  // takeAt(0) returns null once the layout is empty, which ends the loop.
  while (QLayoutItem *item = layout->takeAt(0)) {
    if (QWidget *widget = item->widget()) {
      // The widget may be the sender whose click led here.
      widget->hide();
      // hide() takes the widget off screen at once, while the deletion itself waits until control
      // is back in the event loop.
      widget->deleteLater();
    }
    // Deleting the layout item does not delete its widget; deleteLater above does that.
    delete item;
  }
}

} // namespace

// CustomizeWindowHint replaces the default decorations with only the listed ones: a title, a close
// button and a maximize button. colors_ is set in the initialiser because every create* call below
// paints with it.
PoolSettingsWidget::PoolSettingsWidget(app::PoolSettingsModel &model)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      model_(model), colors_(SettingsColors::fromDesktop(QApplication::palette())) {
  setObjectName("poolSettingsWindow");
  setWindowTitle(QStringLiteral("共用端末の設定"));
  setAutoFillBackground(true);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(createHeader());
  // Every divider is also recorded in dividers_ so applyColors() can recolour it.
  auto *top = new Divider(Qt::Horizontal, 0, colors_.separator);
  dividers_.push_back(top);
  column->addWidget(top);
  auto *main = new QHBoxLayout;
  main->setSpacing(0);
  // Stretch 1 gives all spare width to the device list; the side panel stays 224 wide.
  main->addWidget(createDeviceList(), 1);
  auto *side = new Divider(Qt::Vertical, 0, colors_.separator);
  dividers_.push_back(side);
  main->addWidget(side);
  main->addWidget(createSidePanel());
  column->addLayout(main, 1);
  auto *bottom = new Divider(Qt::Horizontal, 0, colors_.separator);
  dividers_.push_back(bottom);
  column->addWidget(bottom);
  column->addWidget(createFooter());

  setMinimumSize(560, 368);
  resize(696, 524);
  // Needs every widget built, because it touches the panel, list and labels. It ends in reload(),
  // which fills the widgets from the model before the first show.
  applyColors();
  // The filter is installed on the application object, because that is where
  // ApplicationPaletteChange arrives.
  QCoreApplication::instance()->installEventFilter(this);
  // reload() rereads the whole model each time rather than the part that changed.
  changed_ = model_.subscribe([this] { reload(); });
}

PoolSettingsWidget::~PoolSettingsWidget() = default;

// makeLabel does not record the label. Only labels pushed into mutedLabels_, and the two error
// labels, are repainted by applyColors().
QLabel *PoolSettingsWidget::makeLabel(const QString &text, TextStyle style, QFont::Weight weight,
                                      bool muted) {
  auto *label = new QLabel(text);
  // Never markup, whatever the text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(settingsFont(style, weight));
  colors_.paintText(*label, muted);
  return label;
}

QWidget *PoolSettingsWidget::createHeader() {
  auto *header = new QWidget;
  auto *layout = new QVBoxLayout(header);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(4);
  auto *title = makeLabel(QStringLiteral("共用端末"), TextStyle::header, QFont::DemiBold, false);
  // The accessible name is taken from the visible text.
  title->setAccessibleName(title->text());
  auto *subtitle = makeLabel(QStringLiteral("Codex や Claude Code が予約できる端末にチェックを入れます"),
                             TextStyle::callout, QFont::Normal, true);
  subtitle->setWordWrap(true);
  mutedLabels_.push_back(subtitle);
  layout->addWidget(title);
  layout->addWidget(subtitle);
  return header;
}

QWidget *PoolSettingsWidget::createDeviceList() {
  // Page 0 is the placeholder and page 1 the device list; reloadDeviceList() picks between them.
  listStack_ = new QStackedWidget;

  auto *placeholder = new QWidget;
  auto *center = new QVBoxLayout(placeholder);
  center->setContentsMargins(24, 24, 24, 24);
  center->setSpacing(10);
  center->addStretch(1);
  progress_ = new QProgressBar;
  // A range of 0 to 0 makes the bar a busy indicator with no progress value.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(120, 6);
  progress_->setAccessibleName(QStringLiteral("端末を検索中…"));
  center->addWidget(progress_, 0, Qt::AlignHCenter);
  progressLabel_ = makeLabel(QStringLiteral("端末を検索中…"), TextStyle::body, QFont::Normal, true);
  mutedLabels_.push_back(progressLabel_);
  center->addWidget(progressLabel_, 0, Qt::AlignHCenter);
  // Starts empty; reloadDeviceList() fills and shows it only when loading has failed.
  loadErrorLabel_ = makeLabel(QString(), TextStyle::body, QFont::Normal, false);
  loadErrorLabel_->setWordWrap(true);
  loadErrorLabel_->setAlignment(Qt::AlignCenter);
  // Selectable so the error text can be copied.
  loadErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  center->addWidget(loadErrorLabel_);
  center->addStretch(1);
  listStack_->addWidget(placeholder);

  // A tick or a pool choice goes straight to the model. The rows then change through reload() and
  // setSections rather than here.
  list_ = new SettingsDeviceList([this](std::optional<Devices::Pool> pool, const std::string &name,
                                        DeviceKind kind) { model_.setPool(pool, name, kind); },
                                 colors_);
  listStack_->addWidget(list_);
  return listStack_;
}

// The scroll area is the only part that fills its background. applyColors() gives it the panel
// colour, and the panel and viewport leave it showing through.
QWidget *PoolSettingsWidget::createSidePanel() {
  panelScroll_ = new QScrollArea;
  panelScroll_->setFixedWidth(224);
  panelScroll_->setFrameShape(QFrame::NoFrame);
  panelScroll_->setWidgetResizable(true);
  panelScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Not a Tab stop of its own, showing nothing: Tab reaches the button in it.
  panelScroll_->setFocusPolicy(Qt::NoFocus);
  panelScroll_->setAutoFillBackground(true);
  panel_ = new QWidget;
  panel_->setAutoFillBackground(false);
  panelScroll_->viewport()->setAutoFillBackground(false);

  auto *stack = new QVBoxLayout(panel_);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(16);

  auto *summary = new QVBoxLayout;
  summary->setSpacing(8);
  auto *heading = makeLabel(QStringLiteral("予約の対象"), TextStyle::callout, QFont::Medium, true);
  mutedLabels_.push_back(heading);
  summary->addWidget(heading);
  // Not made with makeLabel: its colours are written into the HTML that reloadSummary() sets.
  countLabel_ = new QLabel;
  countLabel_->setTextFormat(Qt::RichText); // our own digits only
  summary->addWidget(countLabel_);
  // The lines inside are thrown away and rebuilt on every reloadSummary().
  poolLines_ = new QWidget;
  poolLinesLayout_ = new QVBoxLayout(poolLines_);
  poolLinesLayout_->setContentsMargins(0, 0, 0, 0);
  poolLinesLayout_->setSpacing(8);
  summary->addWidget(poolLines_);
  hintLabel_ = makeLabel(QStringLiteral("一覧から共用する端末を選んでください"), TextStyle::callout,
                         QFont::Normal, true);
  hintLabel_->setWordWrap(true);
  mutedLabels_.push_back(hintLabel_);
  summary->addWidget(hintLabel_);
  stack->addLayout(summary);

  auto *divider = new Divider(Qt::Horizontal, 0, colors_.separator);
  dividers_.push_back(divider);
  stack->addWidget(divider);

  auto *help = new QVBoxLayout;
  help->setSpacing(8);
  help->addWidget(
      makeLabel(QStringLiteral("保存したあとの使い方"), TextStyle::callout, QFont::DemiBold, false));
  auto *helpText = makeLabel(
      QStringLiteral("予約手順を Codex や Claude Code に貼ると、端末の予約から利用後の解除まで頼めます。"),
      TextStyle::callout, QFont::Normal, true);
  helpText->setWordWrap(true);
  mutedLabels_.push_back(helpText);
  help->addWidget(helpText);
  // Not prominent, with minimum width 0, so its width follows its text and icon.
  copyButton_ = new SettingsButton(QStringLiteral("予約手順をコピー"), false, 0);
  copyButton_->setIcon(SettingsButton::Icon::copy);
  // The label's change to the copied state comes later, from reload() reading guideCopied().
  connect(copyButton_, &QAbstractButton::clicked, this, [this] { model_.copyGuide(); });
  buttons_.push_back(copyButton_);
  help->addWidget(copyButton_, 0, Qt::AlignLeft);
  stack->addLayout(help);
  stack->addStretch(1);

  panelScroll_->setWidget(panel_);
  return panelScroll_;
}

QWidget *PoolSettingsWidget::createFooter() {
  constexpr int ring = SettingsButton::ringMargin;
  auto *footer = new QWidget;
  auto *layout = new QVBoxLayout(footer);
  // The buttons reserve room for their focus ring; the margins count it in.
  layout->setContentsMargins(24 - ring, 12 - ring, 24 - ring, 12 - ring);
  // With ringMargin 3, the margins are 21 and 9. A button's reserved ring of 3 brings its visible
  // edge to 24 and 12. The spacing of 5 plus that 3 gives 8 between the error text and the
  // buttons.
  layout->setSpacing(8 - ring);
  saveErrorLabel_ = makeLabel(QString(), TextStyle::body, QFont::Normal, false);
  saveErrorLabel_->setWordWrap(true);
  saveErrorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A left margin of ring puts the error text at 21 + 3 = 24, in line with the buttons' visible
  // edges.
  saveErrorLabel_->setContentsMargins(ring, ring, ring, 0);
  layout->addWidget(saveErrorLabel_);

  auto *row = new QHBoxLayout;
  // 8 − 6 = 2, plus the two neighbouring rings of 3, leaves a visible gap of 8 between buttons.
  row->setSpacing(8 - 2 * ring);
  rediscoverButton_ = new SettingsButton(QStringLiteral("再検索"), false, 96);
  closeButton_ = new SettingsButton(QStringLiteral("閉じる"), false, 96);
  saveButton_ = new SettingsButton(QStringLiteral("設定を保存"), true, 96);
  connect(rediscoverButton_, &QAbstractButton::clicked, this, [this] {
    // Checked again at click time as well as in reload()'s setEnabled.
    if (model_.canRediscover())
      model_.reload();
  });
  connect(closeButton_, &QAbstractButton::clicked, this, [this] { model_.close(); });
  connect(saveButton_, &QAbstractButton::clicked, this, [this] {
    if (model_.canSave())
      model_.save();
  });
  row->addWidget(rediscoverButton_);
  row->addStretch(1);
  row->addWidget(closeButton_);
  row->addWidget(saveButton_);
  layout->addLayout(row);
  // After copyButton_, so buttons_ holds all four buttons for applyColors().
  buttons_.insert(buttons_.end(), {rediscoverButton_, closeButton_, saveButton_});
  return footer;
}

// Reads the palette afresh, so a light or dark switch on the desktop gives a new colour set.
void PoolSettingsWidget::applyColors() {
  const QPalette desktop = QApplication::palette();
  colors_ = SettingsColors::fromDesktop(desktop);
  setPalette(colors_.palette(desktop));
  // A copy of the window's palette with Window set to the panel colour in all three groups, so the
  // side panel keeps its tint while the window is inactive or disabled.
  QPalette side = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    side.setColor(group, QPalette::Window, colors_.panel);
  panelScroll_->setPalette(side);
  colors_.paintScrollBar(*panelScroll_->verticalScrollBar());
  for (auto *label : mutedLabels_)
    colors_.paintText(*label, true);
  for (auto *label : {loadErrorLabel_, saveErrorLabel_})
    colors_.paintText(*label, false);
  for (auto *divider : dividers_)
    static_cast<Divider *>(divider)->setColor(colors_.separator);
  for (auto *button : buttons_)
    button->setColors(colors_);
  list_->setColors(colors_);
  // Needed because the count label's HTML and the pool lines carry colours fixed when they were
  // made; reload() rebuilds them with the new set.
  reload();
}

bool PoolSettingsWidget::eventFilter(QObject *watched, QEvent *event) {
  // Our own palette stops the desktop's from reaching the widgets, so the
  // change is picked up where the application announces it.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
    applyColors();
  // The event is never consumed, so other filters and the application still receive it.
  return QWidget::eventFilter(watched, event);
}

void PoolSettingsWidget::reload() {
  // The list goes first, then the summary, then the side and footer controls.
  reloadDeviceList();
  reloadSummary();
  copyButton_->setText(model_.guideCopied() ? QStringLiteral("コピーしました")
                                            : QStringLiteral("予約手順をコピー"));
  // SettingsButton sets its accessible name only in its constructor, so it is set again to follow
  // the new text.
  copyButton_->setAccessibleName(copyButton_->text());
  copyButton_->setIcon(model_.guideCopied() ? SettingsButton::Icon::check : SettingsButton::Icon::copy);
  // Hidden, and emptied on the next line, whenever the model has no save error.
  saveErrorLabel_->setVisible(model_.saveError().has_value());
  saveErrorLabel_->setText(model_.saveError() ? qs(*model_.saveError()) : QString());
  rediscoverButton_->setEnabled(model_.canRediscover());
  saveButton_->setEnabled(model_.canSave());
}

void PoolSettingsWidget::reloadDeviceList() {
  if (!model_.inventory()) {
    // The list is emptied so it holds no rows while the placeholder is in front.
    list_->setSections({});
    listStack_->setCurrentIndex(0);
    progress_->setVisible(model_.loading());
    progressLabel_->setVisible(model_.loading());
    // An error is shown only after loading has stopped. When loading and no error are both the
    // case, the page stays blank.
    const bool showError = !model_.loading() && model_.loadError();
    loadErrorLabel_->setVisible(showError);
    loadErrorLabel_->setText(showError ? qs(*model_.loadError()) : QString());
    return;
  }
  // The list changes only the rows that differ: a tick redraws its own row,
  // and a change elsewhere (a copy, a save error, a rediscovery finding the
  // same devices) leaves the rows, their focus and the scroll place alone.
  list_->setSections(model_.sections());
  // Page 1 is the list filled above.
  listStack_->setCurrentIndex(1);
}

void PoolSettingsWidget::reloadSummary() {
  const bool loaded = model_.inventory().has_value();
  const std::size_t count = model_.selectedCount();
  countLabel_->setVisible(loaded);
  // Before the inventory loads, the count, the hint and the lines are all hidden. After it loads,
  // the hint shows for a count of 0 and the lines show for any larger count.
  hintLabel_->setVisible(loaded && count == 0);
  poolLines_->setVisible(loaded && count > 0);
  // Runs even when returning early, so stale lines never stay behind.
  clearLayout(poolLinesLayout_);
  if (!loaded)
    return;

  // Formatted for the system locale; for example, 1234 becomes "1,234" in an English locale.
  const QString number = QLocale::system().toString(qlonglong(count));
  // Colours go in as #rrggbb names. The number is HTML-escaped, since the label reads rich text.
  countLabel_->setText(QStringLiteral("<span style=\"font-size:32px; font-weight:500; color:%1;\">%2</span>"
                                      "<span style=\"font-size:12px; color:%3;\">&nbsp;台</span>")
                           .arg(colors_.primary.name(), number.toHtmlEscaped(), colors_.muted.name()));
  countLabel_->setAccessibleName(number + QStringLiteral(" 台"));

  // One line per pool from poolCounts(), with the pool's title on the left and its count on the
  // right.
  for (const auto &[pool, names] : model_.poolCounts()) {
    auto *line = new QWidget;
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *title = makeLabel(qs(Devices::title(pool)), TextStyle::callout, QFont::Normal, true);
    const QString amount = QString::number(qlonglong(names)) + QStringLiteral(" 台");
    auto *value = makeLabel(amount, TextStyle::callout, QFont::Normal, true);
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addWidget(value);
    line->setAccessibleName(title->text() + " " + amount);
    poolLinesLayout_->addWidget(line);
    line->show();
  }
}

// Escape and Return or Enter are handled here whatever has focus inside the window, unless a child
// widget consumes them first.
void PoolSettingsWidget::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
  case Qt::Key_Escape:
    model_.close();
    return;
  case Qt::Key_Return:
  case Qt::Key_Enter:
    // The default button: only while it is enabled.
    if (model_.canSave())
      model_.save();
    // Returns either way, so the key goes no further even when saving is not possible.
    return;
  default:
    QWidget::keyPressEvent(event);
  }
}

std::unique_ptr<app::WindowView> makePoolSettingsWindow(app::PoolSettingsModel &model,
                                                        std::function<void()> closed) {
  // The widget is owned by the WidgetWindow, which also receives the closed callback.
  return std::make_unique<WidgetWindow>(std::make_unique<PoolSettingsWidget>(model), std::move(closed));
}

} // namespace korvel::qt
