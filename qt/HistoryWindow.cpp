// The lease history window: a header with the update button, then either the
// list of events (newest first, with a footnote when the last load failed)
// or one of the empty states. The list is a model/delegate pair, so a load
// that brings a few new events inserts those rows and leaves the rest alone.
#include <algorithm>
#include <vector>

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWidget>

#include "app/LeaseHistoryModel.hpp"
#include "qt/Symbols.hpp"
#include "qt/WidgetWindow.hpp"
#include "qt/WindowDivider.hpp"
#include "qt/WindowText.hpp"
#include "qt/Windows.hpp"

namespace korvel::qt {

namespace {

QString text(const std::string &utf8) { return QString::fromStdString(utf8); }

// The events as rows. Rows are identified by the event's id: the store only
// ever prepends new events and drops old ones from the end, so a reload is
// usually an insertion at the top and a removal at the bottom.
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
    const auto sameIds = [&](std::size_t newFrom, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i)
        if (events[newFrom + i].id != rows_[i].id)
          return false;
      return true;
    };
    if (events.size() == rows_.size() && sameIds(0, events.size()))
      return;
    std::size_t inserted = events.size();
    if (!rows_.empty())
      for (std::size_t k = 0; k < events.size(); ++k)
        if (events[k].id == rows_.front().id) {
          inserted = k;
          break;
        }
    const std::size_t kept = events.size() - inserted;
    if (rows_.empty() || inserted == events.size() || kept > rows_.size() || !sameIds(inserted, kept)) {
      beginResetModel();
      rows_.clear();
      for (const auto &event : events)
        rows_.push_back(app::HistoryRow::of(event));
      endResetModel();
      return;
    }
    if (inserted > 0) {
      beginInsertRows({}, 0, static_cast<int>(inserted) - 1);
      std::vector<app::HistoryRow> fresh;
      for (std::size_t i = 0; i < inserted; ++i)
        fresh.push_back(app::HistoryRow::of(events[i]));
      rows_.insert(rows_.begin(), fresh.begin(), fresh.end());
      endInsertRows();
    }
    if (rows_.size() > events.size()) {
      beginRemoveRows({}, static_cast<int>(events.size()), static_cast<int>(rows_.size()) - 1);
      rows_.resize(events.size());
      endRemoveRows();
    }
  }

private:
  std::vector<app::HistoryRow> rows_;
};

// One row: icon, device over owner line, action over time.
class HistoryRowDelegate : public QStyledItemDelegate {
public:
  explicit HistoryRowDelegate(const HistoryRows &rows, QObject *parent)
      : QStyledItemDelegate(parent), rows_(rows) {}

  static constexpr int sideInset = 16;
  static constexpr int verticalPadding = 5;
  static constexpr int iconColumn = 20;
  static constexpr int spacing = 12;
  static constexpr int lineSpacing = 3;

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    const QFontMetrics first(WindowText::subheadline());
    const QFontMetrics second(WindowText::caption());
    return {200, verticalPadding + first.height() + lineSpacing + second.height() + verticalPadding + 1};
  }

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    const app::HistoryRow &row = rows_.row(index.row());
    const QPalette &palette = option.palette;
    const QColor primary = palette.color(QPalette::Text);
    const QColor secondary = WindowText::secondary(palette);
    const QRect inner = option.rect.adjusted(sideInset, verticalPadding, -sideInset, -verticalPadding - 1);

    painter->save();
    const QFont deviceFont = WindowText::subheadline(QFont::Medium);
    const QFont actionFont = WindowText::subheadline();
    const QFont captionFont = WindowText::caption();
    const QFontMetrics deviceMetrics(deviceFont), actionMetrics(actionFont), captionMetrics(captionFont);

    // Icon, top-aligned with the first line and centred in its column.
    const int iconSize = 16;
    const QPixmap icon = Symbols::pixmap(row.claimed ? "calendar.badge.plus" : "calendar.badge.minus",
                                         iconSize, painter->device()->devicePixelRatioF(), secondary);
    painter->drawPixmap(inner.left() + (iconColumn - iconSize) / 2,
                        inner.top() + std::max(0, (deviceMetrics.height() - iconSize) / 2), icon);

    // Trailing column first: its width decides how much the names get.
    const QString action = text(row.action), time = text(row.time);
    const int trailingWidth =
        std::max(actionMetrics.horizontalAdvance(action), captionMetrics.horizontalAdvance(time));
    const int secondLine = inner.top() + deviceMetrics.height() + lineSpacing;
    const QRect trailingFirst(inner.right() - trailingWidth + 1, inner.top(), trailingWidth,
                              actionMetrics.height());
    const QRect trailingSecond(trailingFirst.left(), secondLine, trailingWidth, captionMetrics.height());
    const int leadingLeft = inner.left() + iconColumn + spacing;
    const int leadingWidth = std::max(0, trailingFirst.left() - spacing - leadingLeft);
    const QRect leadingFirst(leadingLeft, inner.top(), leadingWidth, deviceMetrics.height());
    const QRect leadingSecond(leadingLeft, secondLine, leadingWidth, captionMetrics.height());

    painter->setPen(primary);
    painter->setFont(deviceFont);
    painter->drawText(leadingFirst, Qt::AlignLeft | Qt::AlignVCenter,
                      deviceMetrics.elidedText(text(row.device), Qt::ElideRight, leadingWidth));
    painter->setFont(actionFont);
    painter->drawText(trailingFirst, Qt::AlignRight | Qt::AlignVCenter, action);
    painter->setPen(secondary);
    painter->setFont(captionFont);
    painter->drawText(leadingSecond, Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(text(row.ownerLine), Qt::ElideRight, leadingWidth));
    painter->drawText(trailingSecond, Qt::AlignRight | Qt::AlignVCenter, time);

    // The plain list's separator between rows.
    if (index.row() + 1 < rows_.rowCount({})) {
      QColor line = primary;
      line.setAlphaF(0.1);
      painter->setPen(line);
      painter->drawLine(option.rect.left() + sideInset, option.rect.bottom(), option.rect.right() - sideInset,
                        option.rect.bottom());
    }
    painter->restore();
  }

private:
  const HistoryRows &rows_;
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

private:
  void createHeader() {
    title_ = WindowText::label("共用端末の予約・解除", WindowText::headline());
    refresh_ = new QPushButton("更新");
    refresh_->setObjectName("refresh");
    refresh_->setIcon(Symbols::icon("arrow.clockwise", palette()));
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
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->viewport()->setAutoFillBackground(false);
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
