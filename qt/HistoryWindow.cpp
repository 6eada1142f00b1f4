// The lease history window: a header with the update button, then either the
// list of events (newest first, with a footnote when the last load failed)
// or one of the empty states. The list is a model/delegate pair, so a load
// that brings a few new events inserts those rows and leaves the rest alone.
#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidget>

#include "app/LeaseHistoryModel.hpp"
#include "qt/SlimScrollBar.hpp"
#include "qt/Symbols.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/WindowDivider.hpp"
#include "qt/WindowText.hpp"
#include "qt/Windows.hpp"
#include "qt/WrappingLabel.hpp"

namespace korvel::qt {

namespace {

QString text(const std::string &utf8) { return QString::fromStdString(utf8); }

// The events as rows. A reload replaces the events as a whole, so rows are
// compared whole, not by id alone: an event that comes back with other
// contents is shown anew. The store only ever prepends new events and drops
// old ones from the end, so a reload is usually an insertion at the top and a
// removal at the bottom, which keeps the rest of the list (and its scroll
// position) as it is.
class HistoryRows : public QAbstractListModel {
public:
  int rowCount(const QModelIndex &parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex &index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
      return {};
    const app::HistoryRow &row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
      return text(row.device);
    case Qt::AccessibleTextRole:
      return text(row.device + " " + row.ownerLine + " " + row.action + " " + row.time);
    default:
      return {};
    }
  }

  const app::HistoryRow &row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

  void setEvents(const std::vector<LeaseEvent> &events) {
    std::vector<app::HistoryRow> fresh;
    fresh.reserve(events.size());
    for (const auto &event : events)
      fresh.push_back(app::HistoryRow::of(event));
    if (fresh == rows_)
      return;
    const std::size_t inserted =
        rows_.empty()
            ? fresh.size()
            : static_cast<std::size_t>(std::find(fresh.begin(), fresh.end(), rows_.front()) - fresh.begin());
    const std::size_t kept = fresh.size() - inserted;
    if (inserted == fresh.size() || kept > rows_.size() ||
        !std::equal(fresh.begin() + static_cast<std::ptrdiff_t>(inserted), fresh.end(), rows_.begin())) {
      beginResetModel();
      rows_ = std::move(fresh);
      endResetModel();
      return;
    }
    if (inserted > 0) {
      beginInsertRows({}, 0, static_cast<int>(inserted) - 1);
      rows_.insert(rows_.begin(), fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(inserted));
      endInsertRows();
    }
    if (rows_.size() > fresh.size()) {
      beginRemoveRows({}, static_cast<int>(fresh.size()), static_cast<int>(rows_.size()) - 1);
      rows_.resize(fresh.size());
      endRemoveRows();
    }
  }

private:
  std::vector<app::HistoryRow> rows_;
};

// Where everything of one row goes in a row of a given width. The names take
// what the trailing column leaves and as many lines as they need.
struct RowLayout {
  static constexpr int sideInset = 16;
  static constexpr int verticalPadding = 5;
  static constexpr int iconColumn = 20;
  static constexpr int spacing = 12;
  static constexpr int lineSpacing = 3;

  RowLayout(const app::HistoryRow &row, int rowWidth)
      : action(text(row.action)), time(text(row.time)),
        trailingWidth(std::max(QFontMetrics(actionFont).horizontalAdvance(action),
                               QFontMetrics(captionFont).horizontalAdvance(time))),
        leadingWidth(std::max(1, rowWidth - 2 * sideInset - iconColumn - 2 * spacing - trailingWidth)),
        device(text(row.device), deviceFont, leadingWidth),
        owner(text(row.ownerLine), captionFont, leadingWidth) {}

  // An empty text still keeps its line.
  int deviceHeight() const { return std::max(device.height(), QFontMetrics(deviceFont).height()); }
  int ownerHeight() const { return std::max(owner.height(), QFontMetrics(captionFont).height()); }
  int leadingHeight() const { return deviceHeight() + lineSpacing + ownerHeight(); }
  int trailingHeight() const {
    return QFontMetrics(actionFont).height() + lineSpacing + QFontMetrics(captionFont).height();
  }
  // With the separator line at the bottom.
  int height() const {
    return verticalPadding + std::max(leadingHeight(), trailingHeight()) + verticalPadding + 1;
  }

  const QFont deviceFont = WindowText::subheadline(QFont::Medium);
  const QFont actionFont = WindowText::subheadline();
  const QFont captionFont = WindowText::caption();
  const QString action, time;
  const int trailingWidth;
  const int leadingWidth;
  const WrappedText device, owner;
};

// One row: icon, device over owner line, action over time.
class HistoryRowDelegate : public QStyledItemDelegate {
public:
  HistoryRowDelegate(const HistoryRows &rows, QAbstractItemView *view)
      : QStyledItemDelegate(view), rows_(rows), view_(*view) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    // Rows span the list's width, so their height follows the viewport's.
    return {200, RowLayout(rows_.row(index.row()), view_.viewport()->width()).height()};
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const RowLayout row(rows_.row(index.row()), option.rect.width());
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(QPalette::Text);
    const QColor secondary = WindowText::secondary(palette);
    const QRect inner = option.rect.adjusted(RowLayout::sideInset, RowLayout::verticalPadding,
                                             -RowLayout::sideInset, -RowLayout::verticalPadding - 1);
    const int firstLine = QFontMetrics(row.deviceFont).height();

    painter->save();
    // Icon, top-aligned with the first line and centred in its column.
    const int iconSize = 16;
    const QPixmap icon =
        Symbols::pixmap(rows_.row(index.row()).claimed ? "calendar.badge.plus" : "calendar.badge.minus",
                        iconSize, painter->device()->devicePixelRatioF(), secondary);
    painter->drawPixmap(inner.left() + (RowLayout::iconColumn - iconSize) / 2,
                        inner.top() + std::max(0, (firstLine - iconSize) / 2), icon);

    const int leadingLeft = inner.left() + RowLayout::iconColumn + RowLayout::spacing;
    painter->setPen(primary);
    row.device.draw(*painter, QPointF(leadingLeft, inner.top()));
    painter->setPen(secondary);
    row.owner.draw(*painter, QPointF(leadingLeft, inner.top() + row.deviceHeight() + RowLayout::lineSpacing));

    const int actionHeight = QFontMetrics(row.actionFont).height();
    const QRect trailingFirst(inner.right() - row.trailingWidth + 1, inner.top(), row.trailingWidth,
                              actionHeight);
    const QRect trailingSecond(trailingFirst.left(), inner.top() + actionHeight + RowLayout::lineSpacing,
                               row.trailingWidth, QFontMetrics(row.captionFont).height());
    painter->setPen(primary);
    painter->setFont(row.actionFont);
    painter->drawText(trailingFirst, Qt::AlignRight | Qt::AlignVCenter, row.action);
    painter->setPen(secondary);
    painter->setFont(row.captionFont);
    painter->drawText(trailingSecond, Qt::AlignRight | Qt::AlignVCenter, row.time);

    // The plain list's separator between rows.
    if (index.row() + 1 < rows_.rowCount({})) {
      QColor line = primary;
      line.setAlphaF(0.1);
      painter->setPen(line);
      painter->drawLine(option.rect.left() + RowLayout::sideInset, option.rect.bottom(),
                        option.rect.right() - RowLayout::sideInset, option.rect.bottom());
    }
    painter->restore();
  }

private:
  const HistoryRows &rows_;
  const QAbstractItemView &view_;
};

class HistoryView : public QWidget {
public:
  explicit HistoryView(app::LeaseHistoryModel &model) : model_(model) {
    setWindowTitle("最近の予約履歴");
    setMinimumSize(390, 300);
    createHeader();
    createList();
    createEmptyState();
    layOut();
    subscription_ = model_.subscribe([this] { reload(); });
    reload();
    resize(sizeHint());
  }

  QSize sizeHint() const override { return {510, 440}; }

protected:
  // The list is no Tab stop, so the keys that page through it act from the
  // window's button.
  void keyPressEvent(QKeyEvent *event) override {
    if (!scrollByKey(*list_->verticalScrollBar(), *event))
      QWidget::keyPressEvent(event);
  }

private:
  void createHeader() {
    title_ = WindowText::label("共用端末の予約・解除", WindowText::headline());
    refresh_ = new QPushButton("更新");
    refresh_->setObjectName("refresh");
    refresh_->setIcon(Symbols::buttonIcon("arrow.clockwise", refresh_->palette()));
    connect(refresh_, &QPushButton::clicked, this, [this] { model_.refresh(); });
  }

  void createList() {
    list_ = new QListView;
    list_->setObjectName("events");
    list_->setModel(&rows_);
    list_->setItemDelegate(new HistoryRowDelegate(rows_, list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    // Row heights follow the width (names wrap); a list that "wraps" lays
    // its rows out again whenever its width changes.
    list_->setWordWrap(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
    paintSlimScrollBar(*list_->verticalScrollBar(), palette());
    footnote_ = WindowText::wrappingLabel("更新できませんでした。前回読み込んだ履歴を表示しています。",
                                          WindowText::caption(), true);
    footnote_->setObjectName("footnote");
    footnote_->setWordWrap(true);
    footnote_->setContentsMargins(12, 12, 12, 12);
  }

  void createEmptyState() {
    loadingBar_ = new QProgressBar;
    loadingBar_->setObjectName("loading");
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    loadingBar_->setFixedSize(120, 6);
    loadingText_ = WindowText::label("履歴を読み込み中…", WindowText::caption(), true);
    emptyTitle_ = WindowText::label("", WindowText::body());
    emptyTitle_->setObjectName("emptyTitle");
    emptyDetail_ = WindowText::label("", WindowText::body(), true);
    emptyDetail_->setObjectName("emptyDetail");
    for (QLabel *label : {loadingText_, emptyTitle_, emptyDetail_}) {
      label->setAlignment(Qt::AlignCenter);
      label->setWordWrap(true);
    }
  }

  void layOut() {
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(refresh_);

    auto *listPage = new QWidget;
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(list_, 1);
    listLayout->addWidget(footnote_);

    auto *emptyPage = new QWidget;
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(loadingBar_, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(loadingText_);
    emptyLayout->addWidget(emptyTitle_);
    emptyLayout->addWidget(emptyDetail_);
    emptyLayout->addStretch(1);

    pages_ = new QStackedWidget;
    pages_->addWidget(listPage);
    pages_->addWidget(emptyPage);
    listPage_ = listPage;
    emptyPage_ = emptyPage;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(windowDivider());
    column->addWidget(pages_, 1);
  }

  // Re-reads the model and changes only what differs.
  void reload() {
    refresh_->setEnabled(!model_.loading());
    if (!model_.events().empty()) {
      rows_.setEvents(model_.events());
      footnote_->setVisible(model_.failed());
      pages_->setCurrentWidget(listPage_);
      return;
    }
    rows_.setEvents({});
    const bool loading = model_.loading();
    loadingBar_->setVisible(loading);
    loadingText_->setVisible(loading);
    emptyTitle_->setVisible(!loading);
    emptyDetail_->setVisible(!loading);
    if (model_.failed()) {
      emptyTitle_->setText("履歴を読み込めませんでした");
      emptyDetail_->setText("「更新」から再試行できます。");
    } else {
      emptyTitle_->setText("まだ予約履歴はありません");
      emptyDetail_->setText("これからの予約・解除がここに表示されます。");
    }
    pages_->setCurrentWidget(emptyPage_);
  }

  app::LeaseHistoryModel &model_;
  HistoryRows rows_;
  QLabel *title_ = nullptr;
  QPushButton *refresh_ = nullptr;
  QListView *list_ = nullptr;
  QLabel *footnote_ = nullptr;
  QProgressBar *loadingBar_ = nullptr;
  QLabel *loadingText_ = nullptr;
  QLabel *emptyTitle_ = nullptr;
  QLabel *emptyDetail_ = nullptr;
  QStackedWidget *pages_ = nullptr;
  QWidget *listPage_ = nullptr;
  QWidget *emptyPage_ = nullptr;
  app::Subscription subscription_; // last: ends before the widgets it updates go
};

} // namespace

std::unique_ptr<app::WindowView> makeHistoryWindow(app::LeaseHistoryModel &model) {
  return std::make_unique<WidgetWindow>(std::make_unique<HistoryView>(model));
}

} // namespace korvel::qt
