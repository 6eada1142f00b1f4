#pragma once
// The status item as a system tray icon: the phone picture with the booted
// count, a tooltip, and the menu rendered from the model, opened by either
// mouse button.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPointer>

#include "app/Platform.hpp"
#include "app/StatusIcon.hpp"
#include "qt/MenuRenderer.hpp"
#include "qt/TrayIconDescription.hpp"

class QObject;
class QSystemTrayIcon;

namespace korvel::qt {

class TrayStatusItem : public app::StatusItem {
public:
  TrayStatusItem();
  ~TrayStatusItem() override;

  void setIcon(int bootedCount) override;
  void setToolTip(const std::string &text) override;
  void setMenu(std::shared_ptr<const app::Menu> menu) override;
  void setMenuCallbacks(std::function<void()> willOpen, std::function<void()> didClose) override;

  // Shows the icon in the tray; when there is no tray yet, says so once on
  // standard error and shows it when one appears.
  void show();

  QSystemTrayIcon &trayIcon() { return *tray_; }
  // The menu now set; null before the first setMenu.
  QMenu *menu() const { return menu_; }

private:
  void runHandler(std::function<void()> handler);
  void deleteRetiredLater();
  void deleteRetired();
  void redrawIcon();

  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QObject> watch_; // palette changes, the wait for a tray
  TrayIconDescription description_{QString::fromStdString(app::StatusIcon::description(0))};
  QPointer<QMenu> menu_;
  // Menus replaced while a handler was waiting or running, or while still
  // open: deleted once neither holds.
  std::vector<QPointer<QMenu>> retired_;
  int handlers_ = 0; // chosen and not yet returned
  int count_ = 0;
  // One icon per picture, by badge text, in iconColour_: the tray keeps
  // scaled pixmaps per icon in Qt's pixmap cache, so a fresh icon on every
  // rebuild would add to it each time.
  std::map<std::string, QIcon> icons_;
  QColor iconColour_;
  MenuRenderer::Icons menuIcons_;
  std::function<void()> willOpen_, didClose_;
};

} // namespace korvel::qt
