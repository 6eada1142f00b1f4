#include "qt/DesktopServices.hpp"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QUrl>
#include <QWidget>

namespace korvel::qt {

void DesktopServices::copyToClipboard(const std::string &text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

void DesktopServices::openFolder(const std::string &path) {
  // Only a folder, as it is now: the file manager would run a file.
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void DesktopServices::activate() {
  // X11 lets a program raise and focus its own windows; that is all there is
  // to bringing an application without a main window to the front.
  for (QWidget *window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() == Qt::Popup)
      continue;
    window->raise();
    window->activateWindow();
  }
}

void DesktopServices::quit() { QCoreApplication::quit(); }

} // namespace korvel::qt
