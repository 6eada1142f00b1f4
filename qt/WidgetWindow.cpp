#include "qt/WidgetWindow.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace korvel::qt {

class WidgetWindow::CloseWatch : public QObject {
public:
  explicit CloseWatch(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Close && onClose_)
      onClose_();
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void()> onClose_;
};

WidgetWindow::WidgetWindow(std::unique_ptr<QWidget> window, std::function<void()> userClosed)
    : window_(std::move(window)) {
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (userClosed) {
    closeWatch_ = std::make_unique<CloseWatch>([this, userClosed] {
      // Reported after the close has happened, outside the widget's handler.
      if (!closingFromCode_)
        QTimer::singleShot(0, closeWatch_.get(), userClosed);
    });
    window_->installEventFilter(closeWatch_.get());
  }
}

WidgetWindow::~WidgetWindow() {
  if (closeWatch_)
    window_->removeEventFilter(closeWatch_.get());
}

void WidgetWindow::show() {
  if (!centred_) {
    centred_ = true;
    // A window that set its own content size keeps it; adjustSize() would
    // shrink it to what a word-wrapped label needs or two thirds of the screen.
    if (!window_->testAttribute(Qt::WA_Resized))
      window_->adjustSize();
    QScreen *screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      QRect frame = window_->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window_->move(frame.topLeft());
    }
  }
  window_->show();
  window_->raise();
  window_->activateWindow();
}

bool WidgetWindow::isVisible() const { return window_->isVisible(); }

void WidgetWindow::close() {
  closingFromCode_ = true;
  window_->close();
  closingFromCode_ = false;
}

} // namespace korvel::qt
