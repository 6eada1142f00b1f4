/*
 * Keeps a text on the tray icon's own top-level widget, which is found by its object name. The
 * constructor and set() label every such widget present now. An application-wide event filter
 * labels each one again when it is polished, so a window Qt creates later also gets the text. The
 * destructor removes the filter.
 */
#include "qt/TrayIconDescription.hpp"

#include <utility>

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace korvel::qt {

namespace {

bool isTrayIconWindow(const QObject &object) {
  return object.isWidgetType() && object.objectName() == QLatin1String("QSystemTrayIconSys");
}

} // namespace

TrayIconDescription::TrayIconDescription(QString text) : text_(std::move(text)) {
  // Qt polishes the tray icon's window when it shows it: catch each new one.
  qApp->installEventFilter(this);
  set(text_);
}

TrayIconDescription::~TrayIconDescription() { qApp->removeEventFilter(this); }

void TrayIconDescription::set(const QString &text) {
  text_ = text;
  for (QWidget *window : QApplication::topLevelWidgets())
    if (isTrayIconWindow(*window))
      describe(*window);
}

// Only labels the widget and always passes the event on, so no widget loses its Polish event.
bool TrayIconDescription::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Polish && isTrayIconWindow(*watched))
    describe(*static_cast<QWidget *>(watched));
  return QObject::eventFilter(watched, event);
}

void TrayIconDescription::describe(QWidget &window) const {
  window.setWindowTitle(text_);
  window.setAccessibleName(text_);
}

} // namespace korvel::qt
