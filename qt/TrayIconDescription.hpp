#pragma once
// The status icon's description ("Pallimo", "Pallimo 起動中 3 台") wherever
// the toolkit lets a tray icon carry one. QSystemTrayIcon itself has no
// accessible name and no title. In an X11 tray (XEmbed) it shows itself as a
// small top-level window of Qt's own, named "QSystemTrayIconSys", made anew
// whenever the icon is shown again or the tray restarts: that window gets the
// description as its window title and accessible name. Through a D-Bus tray
// (StatusNotifierItem) Qt gives the item the application name as its title
// and offers nothing to set.
#include <QObject>
#include <QString>

class QWidget;

namespace korvel::qt {

class TrayIconDescription : public QObject {
public:
  explicit TrayIconDescription(QString text);
  ~TrayIconDescription() override;

  // Gives text to the tray icon's window now and to every one made later.
  void set(const QString &text);
  const QString &text() const { return text_; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void describe(QWidget &window) const;

  QString text_;
};

} // namespace korvel::qt
