#include "qt/SettingsDeviceList.hpp"

#include <algorithm>
#include <memory>

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

#include "qt/SettingsTickBox.hpp"
#include "qt/WrappingLabel.hpp"

namespace korvel::qt {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Lengths of a row, in pixels.
constexpr int listLeft = 24, listRight = 16, listTop = 16, listBottom = 16;
constexpr int sectionGap = 16, titleGap = 4;
constexpr int rowMargin = 4, minimumRowHeight = 32, boxGap = 6, poolGap = 12, noteGap = 4;
constexpr int dividerIndent = 24;
// A row starts this far left of the list's text column, so the tick box
// lines up with the section titles and its focus ring still fits.
constexpr int rowInset = SettingsTickBox::ringMargin;

QString menuText(Devices::Pool pool) { return qs(Devices::title(pool)) + QStringLiteral(" ▾"); }

// Borderless, only as large as its text; the arrow is part of the text.
void stylePoolButton(QToolButton &button, const SettingsColors &colors) {
  button.setStyleSheet(
      QStringLiteral("QToolButton { border: none; border-radius: 5px; padding: 2px 6px; color: %1; }"
                     "QToolButton:hover, QToolButton:pressed { background: %2; }"
                     // Reached by Tab only: a ring in place of the padding it takes.
                     "QToolButton:focus { border: 2px solid %3; padding: 0px 4px; }"
                     "QToolButton::menu-indicator { image: none; width: 0; }")
          .arg(colors.primary.name(), colors.buttonFill.name(), colors.focusRing.name()));
}

QToolButton *makePoolButton(const SettingsColors &colors, QWidget *parent) {
  auto *button = new QToolButton(parent);
  button->setObjectName("pool");
  button->setFont(settingsFont(TextStyle::body));
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  button->setCursor(Qt::PointingHandCursor);
  stylePoolButton(*button, colors);
  return button;
}

RowMetrics measureRows(const SettingsColors &colors) {
  RowMetrics m;
  m.nameFont = settingsFont(TextStyle::body);
  m.noteFont = settingsFont(TextStyle::caption);
  m.box = SettingsTickBox(colors).sizeHint();
  m.lineHeight = WrappingLabel::naturalSize(QStringLiteral("Ag"), m.nameFont).height();
  const std::unique_ptr<QToolButton> button(makePoolButton(colors, nullptr));
  button->ensurePolished();
  const QFontMetrics metrics(m.nameFont);
  for (auto pool : Devices::allPools) {
    button->setText(menuText(pool));
    const QSize size = button->sizeHint();
    m.poolColumn =
        std::max({m.poolColumn, size.width(), metrics.horizontalAdvance(qs(Devices::title(pool)))});
    m.poolHeight = std::max({m.poolHeight, size.height(), metrics.height()});
  }
  return m;
}

// Where the parts of a row go at a width, given the heights of its texts.
struct RowGeometry {
  QRect box, name, note;
  int height = 0; // without the divider
};

// Where the name and note start: beside the visible box, not its ring.
int textLeft(const RowMetrics &m) { return m.box.width() - SettingsTickBox::ringMargin + boxGap; }

int textWidth(const RowMetrics &m, int width) {
  return std::max(1, width - textLeft(m) - poolGap - m.poolColumn);
}

// noteHeight is negative for a row without a note.
RowGeometry rowGeometry(const RowMetrics &m, int width, int nameHeight, int noteHeight) {
  const int texts = nameHeight + (noteHeight >= 0 ? noteGap + noteHeight : 0);
  RowGeometry g;
  g.height = std::max(minimumRowHeight, 2 * rowMargin + std::max({texts, m.box.height(), m.poolHeight}));
  const int top = (g.height - texts) / 2;
  const int left = textLeft(m);
  const int w = textWidth(m, width);
  // The box stays level with the name's first line.
  g.box = QRect(QPoint(0, std::max(0, top + (m.lineHeight - m.box.height()) / 2)), m.box);
  g.name = QRect(left, top, w, nameHeight);
  if (noteHeight >= 0)
    g.note = QRect(left, top + nameHeight + noteGap, w, noteHeight);
  return g;
}

// A click on a row's name or note works the row's tick box, as a check
// box's own label would.
class LabelClicks : public QObject {
public:
  LabelClicks(QCheckBox *box, QObject *parent) : QObject(parent), box_(box) {}

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && box_->isEnabled()) {
      box_->click();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

private:
  QCheckBox *box_;
};

std::string rowKey(const app::PoolSettingsRow &row) {
  std::string key;
  key.reserve(row.name.size() + 2);
  key += row.kind == DeviceKind::ios ? 'i' : 'a';
  key += row.missing ? 'm' : 'd';
  key += row.name;
  return key;
}

bool sameTexts(const std::vector<app::PoolSettingsSection> &a,
               const std::vector<app::PoolSettingsSection> &b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t s = 0; s < a.size(); ++s) {
    if (a[s].title != b[s].title || a[s].message != b[s].message || a[s].rows.size() != b[s].rows.size())
      return false;
    for (std::size_t r = 0; r < a[s].rows.size(); ++r) {
      const auto &x = a[s].rows[r], &y = b[s].rows[r];
      if (x.name != y.name || x.note != y.note || x.dividerAfter != y.dividerAfter)
        return false;
    }
  }
  return true;
}

} // namespace

// One device: tick box, name and note, pool display, and the divider under
// it. It shows whichever row it is given and changes only what differs.
class DeviceRow : public QWidget {
public:
  DeviceRow(const RowMetrics &metrics, const SettingsColors &colors, SettingsDeviceList::SetPool setPool,
            QWidget *parent)
      : QWidget(parent), metrics_(metrics), colors_(colors), setPool_(std::move(setPool)) {
    setObjectName("deviceRow");
    box_ = new SettingsTickBox(colors_, this);
    box_->setObjectName("tick");
    name_ = new WrappingLabel(QString(), this);
    name_->setObjectName("name");
    name_->setFont(metrics_.nameFont);
    note_ = new WrappingLabel(QString(), this);
    note_->setObjectName("note");
    note_->setFont(metrics_.noteFont);
    poolText_ = new QLabel(this);
    poolText_->setObjectName("poolTitle");
    poolText_->setTextFormat(Qt::PlainText);
    poolText_->setFont(metrics_.nameFont);
    poolMenu_ = makePoolButton(colors_, this);
    for (QWidget *label : {static_cast<QWidget *>(name_), static_cast<QWidget *>(note_)})
      label->installEventFilter(new LabelClicks(box_, label));
    // clicked, not toggled: showing a row sets the box without acting.
    connect(box_, &QCheckBox::clicked, this, [this](bool on) {
      // Copies: acting redraws this row.
      const std::string name = row_.name;
      const DeviceKind kind = row_.kind;
      const auto pool = on ? row_.effectivePool : std::nullopt;
      setPool_(pool, name, kind);
    });
    setColors(colors);
  }

  const app::PoolSettingsRow &row() const { return row_; }

  // What Tab stops at in this row, left to right.
  std::vector<QWidget *> controls() const {
    std::vector<QWidget *> controls;
    if (row_.tickEnabled)
      controls.push_back(box_);
    if (row_.display == app::PoolDisplay::menu)
      controls.push_back(poolMenu_);
    return controls;
  }

  void setRow(const app::PoolSettingsRow &row) {
    if (filled_ && row == row_)
      return;
    const bool textsChanged = !filled_ || row.name != row_.name || row.note != row_.note;
    if (textsChanged) {
      name_->setText(qs(row.name));
      note_->setText(row.note ? qs(*row.note) : QString());
      box_->setAccessibleName(name_->text());
    }
    box_->setChecked(row.ticked);
    box_->setEnabled(row.tickEnabled);
    name_->setEnabled(row.tickEnabled);
    note_->setEnabled(row.tickEnabled);
    note_->setVisible(row.note.has_value());

    poolText_->setVisible(row.display == app::PoolDisplay::text);
    poolMenu_->setVisible(row.display == app::PoolDisplay::menu);
    if (row.display == app::PoolDisplay::text)
      poolText_->setText(qs(Devices::title(*row.effectivePool)));
    row_ = row;
    filled_ = true;
    if (row.display == app::PoolDisplay::menu)
      showMenu();
    arrange();
    update();
  }

  void setColors(const SettingsColors &colors) {
    colors_ = colors;
    box_->setColors(colors_);
    colors_.paintText(*name_, false);
    colors_.paintText(*note_, true);
    colors_.paintText(*poolText_, true);
    stylePoolButton(*poolMenu_, colors_);
    update();
  }

protected:
  void resizeEvent(QResizeEvent *) override { arrange(); }

  void paintEvent(QPaintEvent *) override {
    if (!row_.dividerAfter)
      return;
    QPainter painter(this);
    painter.fillRect(QRect(rowInset + dividerIndent, height() - 1, width() - rowInset - dividerIndent, 1),
                     colors_.separator);
  }

private:
  void arrange() {
    const int w = textWidth(metrics_, width());
    const int note = row_.note ? note_->heightForWidth(w) : -1;
    const RowGeometry g = rowGeometry(metrics_, width(), name_->heightForWidth(w), note);
    box_->setGeometry(g.box);
    name_->setGeometry(g.name);
    note_->setGeometry(g.note);
    for (QWidget *pool : {static_cast<QWidget *>(poolText_), static_cast<QWidget *>(poolMenu_)}) {
      const QSize size = pool->sizeHint();
      pool->setGeometry(width() - size.width(), (g.height - size.height()) / 2, size.width(), size.height());
    }
  }

  // The pull-down's label is the pool the device is in; its items are the
  // allowed pools with that one marked.
  void showMenu() {
    const Devices::Pool current = *row_.currentPool;
    poolMenu_->setText(menuText(current));
    poolMenu_->setAccessibleName(qs(row_.name) + QStringLiteral(" の予約種別"));
    poolMenu_->setAccessibleDescription(qs(Devices::title(current)));
    if (!poolMenu_->menu() || menuName_ != row_.name || menuKind_ != row_.kind ||
        menuPools_ != row_.allowed) {
      // A new menu rather than a cleared one: the old one may be open, or
      // inside the event of the item that led here. It goes once control is
      // back in the loop it was replaced from.
      auto *menu = new QMenu(poolMenu_);
      menu->setTitle(QStringLiteral("予約種別"));
      menu->addAction(QStringLiteral("予約種別"))->setEnabled(false);
      auto *group = new QActionGroup(menu);
      group->setExclusive(true);
      for (auto pool : row_.allowed) {
        QAction *action = menu->addAction(qs(Devices::title(pool)));
        action->setCheckable(true);
        action->setData(int(pool));
        group->addAction(action);
        connect(
            action, &QAction::triggered, this,
            [setPool = setPool_, pool, name = row_.name, kind = row_.kind] { setPool(pool, name, kind); });
      }
      if (QMenu *old = poolMenu_->menu())
        old->deleteLater();
      poolMenu_->setMenu(menu);
      menuName_ = row_.name;
      menuKind_ = row_.kind;
      menuPools_ = row_.allowed;
    }
    for (QAction *action : poolMenu_->menu()->actions())
      if (action->isCheckable())
        action->setChecked(action->data().toInt() == int(current));
  }

  RowMetrics metrics_;
  SettingsColors colors_;
  SettingsDeviceList::SetPool setPool_;
  app::PoolSettingsRow row_;
  bool filled_ = false; // row_ holds a row that the widgets show
  SettingsTickBox *box_;
  WrappingLabel *name_;
  WrappingLabel *note_;
  QLabel *poolText_;
  QToolButton *poolMenu_;
  // The device and pools the pull-down's items were made for.
  std::string menuName_;
  DeviceKind menuKind_ = DeviceKind::ios;
  std::vector<Devices::Pool> menuPools_;
};

SettingsDeviceList::SettingsDeviceList(SetPool setPool, const SettingsColors &colors, QWidget *parent)
    : QAbstractScrollArea(parent), setPool_(std::move(setPool)), colors_(colors),
      metrics_(measureRows(colors)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab stops at the rows' controls; the list itself would be a stop that
  // shows nothing. Keys the rows leave alone (Page Down, …) still scroll it.
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  // A scroll area's viewport is a text field's base by default, which would
  // draw every label in it in the text colour rather than its own.
  viewport()->setBackgroundRole(QPalette::Window);
  verticalScrollBar()->setSingleStep(20);
  colors_.paintScrollBar(*verticalScrollBar());
  // Keyboard focus moving onto a row scrolls the row into view.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                        [this](QWidget *, QWidget *now) { bringIntoView(now); });
}

// Deleting the rows moves the focus; the members that reaction reads are
// gone by then.
SettingsDeviceList::~SettingsDeviceList() { disconnect(focusWatch_); }

int SettingsDeviceList::contentWidth() const {
  return std::max(1, viewport()->width() - listLeft - listRight);
}

QSize SettingsDeviceList::natural(const std::string &text, const QFont &font,
                                  std::unordered_map<std::string, QSize> &cache) {
  auto found = cache.find(text);
  if (found == cache.end())
    found = cache.emplace(text, WrappingLabel::naturalSize(qs(text), font)).first;
  return found->second;
}

int SettingsDeviceList::rowHeight(const app::PoolSettingsRow &row, int width) {
  // Most names fit on one line: only the others are laid out at this width.
  const int w = textWidth(metrics_, width);
  auto heightOf = [&](const std::string &text, const QFont &font,
                      std::unordered_map<std::string, QSize> &cache) {
    const QSize size = natural(text, font, cache);
    return size.width() <= w ? size.height() : WrappingLabel::textHeight(qs(text), font, w);
  };
  const int name = heightOf(row.name, metrics_.nameFont, nameSizes_);
  const int note = row.note ? heightOf(*row.note, metrics_.noteFont, noteSizes_) : -1;
  return rowGeometry(metrics_, width, name, note).height + (row.dividerAfter ? 1 : 0);
}

void SettingsDeviceList::setSections(std::vector<app::PoolSettingsSection> sections) {
  if (sections == sections_)
    return;
  const bool relayout = !sameTexts(sections, sections_);

  // Each widget follows its device to the device's new place; the rest are
  // put aside for rows coming into view.
  std::unordered_map<std::string, std::size_t> newPlaces;
  if (!shown_.empty()) {
    std::size_t index = 0;
    for (const auto &section : sections)
      for (const auto &row : section.rows)
        newPlaces.try_emplace(rowKey(row), index++);
  }
  std::unordered_map<std::size_t, DeviceRow *> kept;
  for (auto [index, widget] : shown_) {
    auto found = newPlaces.find(rowKey(widget->row()));
    if (found != newPlaces.end() && !kept.contains(found->second)) {
      kept.emplace(found->second, widget);
    } else {
      widget->hide();
      spare_.push_back(widget);
    }
  }
  shown_ = std::move(kept);

  while (headings_.size() < sections.size()) {
    Heading heading;
    heading.title = new QLabel(viewport());
    heading.title->setTextFormat(Qt::PlainText);
    heading.title->setFont(settingsFont(TextStyle::callout, QFont::DemiBold));
    heading.message = new QLabel(viewport());
    heading.message->setTextFormat(Qt::PlainText);
    heading.message->setFont(settingsFont(TextStyle::callout));
    heading.message->setWordWrap(true);
    colors_.paintText(*heading.title, true);
    colors_.paintText(*heading.message, true);
    headings_.push_back(heading);
  }
  for (std::size_t s = 0; s < headings_.size(); ++s) {
    const bool present = s < sections.size();
    headings_[s].title->setText(present ? qs(sections[s].title) : QString());
    headings_[s].title->setAccessibleName(headings_[s].title->text());
    headings_[s].title->setVisible(present);
    const bool message = present && sections[s].message;
    headings_[s].message->setText(message ? qs(*sections[s].message) : QString());
    headings_[s].message->setVisible(message);
  }

  sections_ = std::move(sections);
  if (relayout) {
    places_.clear();
    for (std::size_t s = 0; s < sections_.size(); ++s)
      for (std::size_t r = 0; r < sections_[s].rows.size(); ++r)
        places_.push_back({s, r, 0, 0});
    laidOutWidth_ = -1;
    // Texts no row shows any more are measured again if they come back.
    if (nameSizes_.size() > 2 * places_.size() + 64) {
      nameSizes_.clear();
      noteSizes_.clear();
    }
  }
  layOut();
  placeWidgets();
}

void SettingsDeviceList::layOut() {
  const int width = contentWidth();
  if (width != laidOutWidth_) {
    int y = listTop;
    std::size_t next = 0;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
      if (s > 0)
        y += sectionGap;
      Heading &heading = headings_[s];
      heading.titleTop = y;
      y += heading.title->sizeHint().height() + titleGap;
      if (sections_[s].message) {
        heading.messageTop = y;
        y += heading.message->heightForWidth(width);
      }
      for (; next < places_.size() && places_[next].section == s; ++next) {
        Place &place = places_[next];
        place.top = y;
        place.height = rowHeight(sections_[s].rows[place.row], width + rowInset);
        y += place.height;
      }
    }
    contentHeight_ = sections_.empty() ? 0 : y + listBottom;
    laidOutWidth_ = width;
  }
  QScrollBar *bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
}

DeviceRow *SettingsDeviceList::takeRow() {
  if (!spare_.empty()) {
    DeviceRow *row = spare_.back();
    spare_.pop_back();
    return row;
  }
  return new DeviceRow(metrics_, colors_, setPool_, viewport());
}

void SettingsDeviceList::placeWidgets() {
  const int offset = verticalScrollBar()->value();
  const int width = contentWidth();
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Heading &heading = headings_[s];
    heading.title->setGeometry(listLeft, heading.titleTop - offset, width,
                               heading.title->sizeHint().height());
    if (sections_[s].message)
      heading.message->setGeometry(listLeft, heading.messageTop - offset, width,
                                   heading.message->heightForWidth(width));
  }

  // The rows in view, found by their tops.
  const int bottom = offset + viewport()->height();
  auto first = std::partition_point(places_.begin(), places_.end(),
                                    [&](const Place &p) { return p.top + p.height <= offset; });
  auto last = std::partition_point(first, places_.end(), [&](const Place &p) { return p.top < bottom; });
  const std::size_t from = std::size_t(first - places_.begin()), to = std::size_t(last - places_.begin());

  // A row out of view keeps its widget while keyboard focus is in it.
  QWidget *focus = QApplication::focusWidget();
  for (auto it = shown_.begin(); it != shown_.end();) {
    const bool inView = it->first >= from && it->first < to;
    if (!inView && !(focus && it->second->isAncestorOf(focus))) {
      it->second->hide();
      spare_.push_back(it->second);
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
  QWidget *previous = nullptr;
  for (std::size_t index = from; index < to; ++index) {
    auto found = shown_.find(index);
    if (found == shown_.end())
      found = shown_.emplace(index, takeRow()).first;
    DeviceRow *widget = found->second;
    const Place &place = places_[index];
    widget->setRow(sections_[place.section].rows[place.row]);
    widget->setGeometry(listLeft - rowInset, place.top - offset, width + rowInset, place.height);
    widget->show();
    // Tab goes down the rows in the order they are shown.
    for (QWidget *control : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
      if (control->focusPolicy() & Qt::TabFocus) {
        if (previous)
          QWidget::setTabOrder(previous, control);
        previous = control;
      }
  }
  for (auto [index, widget] : shown_)
    if (index < from || index >= to) {
      const Place &place = places_[index];
      widget->setRow(sections_[place.section].rows[place.row]);
      widget->setGeometry(listLeft - rowInset, place.top - offset, width + rowInset, place.height);
    }
}

bool SettingsDeviceList::viewportEvent(QEvent *event) {
  if (event->type() == QEvent::Resize) {
    layOut();
    placeWidgets();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void SettingsDeviceList::scrollContentsBy(int, int) { placeWidgets(); }

void SettingsDeviceList::scrollTo(std::size_t index) {
  const Place &place = places_[index];
  QScrollBar *bar = verticalScrollBar();
  if (place.top < bar->value())
    bar->setValue(place.top);
  else if (place.top + place.height > bar->value() + viewport()->height())
    bar->setValue(std::min(place.top, place.top + place.height - viewport()->height()));
}

void SettingsDeviceList::bringIntoView(QWidget *focused) {
  if (!focused || !viewport()->isAncestorOf(focused))
    return;
  for (auto [index, widget] : shown_)
    if (widget->isAncestorOf(focused)) {
      scrollTo(index);
      return;
    }
}

bool SettingsDeviceList::focusNextPrevChild(bool next) {
  // Tab walks on to rows out of view, which have no widgets yet.
  QWidget *focus = QApplication::focusWidget();
  for (auto [index, widget] : shown_) {
    if (!focus || !widget->isAncestorOf(focus))
      continue;
    const auto controls = widget->controls();
    const auto at = std::find(controls.begin(), controls.end(), focus);
    if (at == controls.end())
      break;
    if (next ? at + 1 != controls.end() : at != controls.begin()) {
      (next ? *(at + 1) : *(at - 1))->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    for (std::size_t other = index; next ? other + 1 < places_.size() : other > 0;) {
      other = next ? other + 1 : other - 1;
      const auto &row = sections_[places_[other].section].rows[places_[other].row];
      if (!row.tickEnabled && row.display != app::PoolDisplay::menu)
        continue;
      scrollTo(other);
      placeWidgets();
      const auto target = shown_.find(other);
      if (target == shown_.end())
        break;
      const auto stops = target->second->controls();
      (next ? stops.front() : stops.back())->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    break;
  }
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void SettingsDeviceList::setColors(const SettingsColors &colors) {
  colors_ = colors;
  colors_.paintScrollBar(*verticalScrollBar());
  for (const Heading &heading : headings_) {
    colors_.paintText(*heading.title, true);
    colors_.paintText(*heading.message, true);
  }
  for (auto [index, widget] : shown_)
    widget->setColors(colors_);
  for (DeviceRow *widget : spare_)
    widget->setColors(colors_);
}

} // namespace korvel::qt
