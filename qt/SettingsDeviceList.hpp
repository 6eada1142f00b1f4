#pragma once
// The device list of the settings window: per device kind a title, an
// optional message and one row per device, scrolling vertically and never
// sideways. Only the rows in view have widgets, and new sections update the
// rows they change in place, so thousands of configured names open, scroll
// and tick without holding up the window.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractScrollArea>
#include <QFont>
#include <QSize>

#include "app/PoolSettingsModel.hpp"
#include "qt/SettingsColors.hpp"

class QLabel;

namespace korvel::qt {

class DeviceRow;

// What every row is laid out with; measured once from the widgets it uses.
struct RowMetrics {
  QFont nameFont;
  QFont noteFont;
  QSize box;          // the tick box
  int lineHeight = 0; // one line of the name
  int poolColumn = 0; // kept right of the texts for the widest pool display
  int poolHeight = 0; // the tallest pool display
};

class SettingsDeviceList : public QAbstractScrollArea {
  Q_OBJECT
public:
  // Puts a device into a pool, or out of every pool when none.
  using SetPool = std::function<void(std::optional<Devices::Pool>, const std::string &name, DeviceKind kind)>;

  SettingsDeviceList(SetPool setPool, const SettingsColors &colors, QWidget *parent = nullptr);
  ~SettingsDeviceList() override;

  // Shows these sections; rows that did not change keep their widgets as
  // they are.
  void setSections(std::vector<app::PoolSettingsSection> sections);
  void setColors(const SettingsColors &colors);
  // Scrolls as little as brings the row at index (every section's rows
  // counted from the top) wholly into view.
  void scrollTo(std::size_t index);

protected:
  bool viewportEvent(QEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;

private:
  struct Place {
    std::size_t section;
    std::size_t row;
    int top;
    int height;
  };
  struct Heading {
    QLabel *title = nullptr;
    QLabel *message = nullptr;
    int titleTop = 0;
    int messageTop = 0;
  };

  int contentWidth() const;
  int rowHeight(const app::PoolSettingsRow &row, int width);
  QSize natural(const std::string &text, const QFont &font, std::unordered_map<std::string, QSize> &cache);
  void layOut();
  void placeWidgets();
  DeviceRow *takeRow();
  void bringIntoView(QWidget *focused);

  SetPool setPool_;
  SettingsColors colors_;
  RowMetrics metrics_;
  std::vector<app::PoolSettingsSection> sections_;
  std::vector<Heading> headings_;
  std::vector<Place> places_; // every row, top to bottom
  int contentHeight_ = 0;
  int laidOutWidth_ = -1;

  std::unordered_map<std::size_t, DeviceRow *> shown_; // index in places_ → its widget
  std::vector<DeviceRow *> spare_;                     // hidden, for rows coming into view
  // Sizes of names and notes on one line, measured once per text.
  std::unordered_map<std::string, QSize> nameSizes_;
  std::unordered_map<std::string, QSize> noteSizes_;
  QMetaObject::Connection focusWatch_;
};

} // namespace korvel::qt
