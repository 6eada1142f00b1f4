#include "qt/TrayStatusItem.hpp"

#include <cstdio>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "qt/MenuRenderer.hpp"
#include "qt/PhoneIcon.hpp"

namespace korvel::qt {

namespace {

// Redraws the icon when the desktop's colours change (light to dark).
class PaletteWatch : public QObject {
public:
  explicit PaletteWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
      changed_();
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> changed_;
};

constexpr int trayPollMilliseconds = 2000;

} // namespace

TrayStatusItem::TrayStatusItem()
    : tray_(std::make_unique<QSystemTrayIcon>()),
      watch_(std::make_unique<PaletteWatch>([this] { redrawIcon(); })) {
  redrawIcon();
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, watch_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // The context menu opens by itself on the other button.
                     if (reason == QSystemTrayIcon::Trigger && menu_ && !menu_->isVisible())
                       menu_->popup(QCursor::pos());
                   });
}

TrayStatusItem::~TrayStatusItem() {
  // The application these call may be gone already.
  willOpen_ = nullptr;
  didClose_ = nullptr;
  tray_->setContextMenu(nullptr);
  delete menu_.data();
  for (auto &menu : retired_)
    delete menu.data();
}

void TrayStatusItem::setIcon(int bootedCount) {
  count_ = bootedCount;
  redrawIcon();
  description_.set(QString::fromStdString(app::StatusIcon::description(bootedCount)));
}

void TrayStatusItem::redrawIcon() {
  // The tray does not tint pictures as a template, so draw in the text colour.
  const QColor colour = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
  if (colour != iconColour_) {
    icons_.clear();
    iconColour_ = colour;
  }
  auto [icon, fresh] = icons_.try_emplace(app::StatusIcon::badgeText(count_));
  if (fresh)
    icon->second = QIcon(QPixmap::fromImage(PhoneIcon::make(count_, colour)));
  if (icon->second.cacheKey() != tray_->icon().cacheKey())
    tray_->setIcon(icon->second);
}

void TrayStatusItem::setToolTip(const std::string &text) { tray_->setToolTip(QString::fromStdString(text)); }

void TrayStatusItem::setMenu(std::shared_ptr<const app::Menu> model) {
  std::unique_ptr<QMenu> rendered = MenuRenderer::render(
      model ? *model : app::Menu{}, [this](std::function<void()> handler) { runHandler(std::move(handler)); },
      menuIcons_);
  QMenu *menu = rendered.release();
  QObject::connect(menu, &QMenu::aboutToShow, watch_.get(), [this] {
    if (willOpen_)
      willOpen_();
  });
  QObject::connect(menu, &QMenu::aboutToHide, watch_.get(), [this] {
    if (didClose_)
      didClose_();
    // A replaced menu that was open may go once it has closed.
    deleteRetiredLater();
  });
  QMenu *previous = menu_;
  menu_ = menu;
  tray_->setContextMenu(menu);
  if (previous) {
    retired_.emplace_back(previous);
    deleteRetiredLater();
  }
}

void TrayStatusItem::setMenuCallbacks(std::function<void()> willOpen, std::function<void()> didClose) {
  willOpen_ = std::move(willOpen);
  didClose_ = std::move(didClose);
}

void TrayStatusItem::runHandler(std::function<void()> handler) {
  // Chosen inside the menu's key or mouse event. A handler may show an
  // alert, whose event loop would run while the menu is still inside that
  // event, and may replace the menu: run it once the menu is done with the
  // event. Menus replaced meanwhile stay until it has returned.
  ++handlers_;
  QMetaObject::invokeMethod(
      watch_.get(),
      [this, handler = std::move(handler)] {
        struct Leave {
          TrayStatusItem &item;
          ~Leave() {
            if (--item.handlers_ == 0)
              item.deleteRetiredLater();
          }
        } leave{*this};
        handler();
      },
      Qt::QueuedConnection);
}

void TrayStatusItem::deleteRetiredLater() {
  // Never from inside an event of the menu itself (its closing, the choice
  // of one of its items): from the event loop, where no menu is in an event.
  QTimer::singleShot(0, watch_.get(), [this] { deleteRetired(); });
}

void TrayStatusItem::deleteRetired() {
  if (handlers_ > 0)
    return;
  std::vector<QPointer<QMenu>> kept;
  for (auto &menu : retired_) {
    if (!menu)
      continue;
    if (menu->isVisible())
      kept.push_back(menu);
    else
      delete menu.data();
  }
  retired_ = std::move(kept);
}

void TrayStatusItem::show() {
  tray_->show();
  if (QSystemTrayIcon::isSystemTrayAvailable())
    return;
  std::fputs("korvel: no system tray is available; the icon appears when one starts\n", stderr);
  auto *poll = new QTimer(watch_.get());
  QObject::connect(poll, &QTimer::timeout, watch_.get(), [this, poll] {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
      return;
    poll->deleteLater();
    tray_->hide();
    tray_->show();
  });
  poll->start(trayPollMilliseconds);
}

} // namespace korvel::qt
