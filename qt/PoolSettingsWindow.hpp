#pragma once
// The shared-device settings window drawn from app::PoolSettingsModel: a
// header, the device list by kind, a side panel with the count and the
// reservation guide, and the footer buttons. It re-reads the model on every
// change and decides nothing itself.
#include <vector>

#include <QWidget>

#include "app/Observers.hpp"
#include "app/PoolSettingsModel.hpp"
#include "qt/SettingsColors.hpp"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QProgressBar;

namespace korvel::qt {

class SettingsButton;
class SettingsDeviceList;

class PoolSettingsWidget : public QWidget {
  Q_OBJECT
public:
  explicit PoolSettingsWidget(app::PoolSettingsModel &model);
  ~PoolSettingsWidget() override;

  // The window's content size when first shown.
  QSize sizeHint() const override { return {696, 524}; }

protected:
  void keyPressEvent(QKeyEvent *event) override;
  // Watches the application for a new desktop palette (light or dark).
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QWidget *createHeader();
  QWidget *createDeviceList();
  QWidget *createSidePanel();
  QWidget *createFooter();

  void reload();
  void reloadDeviceList();
  void reloadSummary();
  void applyColors();

  QLabel *makeLabel(const QString &text, TextStyle style, QFont::Weight weight, bool muted);

  app::PoolSettingsModel &model_;
  SettingsColors colors_;

  // Device list: a placeholder while nothing is loaded, else the sections.
  QStackedWidget *listStack_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QLabel *progressLabel_ = nullptr;
  QLabel *loadErrorLabel_ = nullptr;
  SettingsDeviceList *list_ = nullptr;

  // Side panel.
  QWidget *panel_ = nullptr;
  QScrollArea *panelScroll_ = nullptr;
  QLabel *countLabel_ = nullptr;
  QWidget *poolLines_ = nullptr;
  QVBoxLayout *poolLinesLayout_ = nullptr;
  QLabel *hintLabel_ = nullptr;
  SettingsButton *copyButton_ = nullptr;

  // Footer.
  QLabel *saveErrorLabel_ = nullptr;
  SettingsButton *rediscoverButton_ = nullptr;
  SettingsButton *closeButton_ = nullptr;
  SettingsButton *saveButton_ = nullptr;

  std::vector<QLabel *> mutedLabels_; // fixed texts in the muted colour
  std::vector<QWidget *> dividers_;   // fixed dividers
  std::vector<SettingsButton *> buttons_;

  app::Subscription changed_; // last: goes first, before the widgets it touches
};

} // namespace korvel::qt
