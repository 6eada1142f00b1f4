#pragma once
// The settings window's own colours, light or dark as the desktop palette
// is, and the text sizes it is laid out with (in logical pixels).
#include <QColor>
#include <QFont>
#include <QPalette>

class QScrollBar;
class QWidget;

namespace korvel::qt {

struct SettingsColors {
  bool dark = false;
  QColor window;     // behind all content
  QColor panel;      // the side panel
  QColor muted;      // secondary texts
  QColor buttonFill; // ordinary buttons
  QColor prominent;  // the save button
  QColor primary;    // texts without a colour of their own
  QColor separator;  // dividers
  QColor focusRing;  // keyboard focus, from the desktop
  QColor field;      // inside unticked tick boxes
  // Edges of tick boxes and the scroll bars' thumbs: plain against the
  // window and the panel; fainter on disabled boxes, yet still visible.
  QColor control;
  QColor controlDisabled;

  // Dark when the desktop's window colour is dark.
  static SettingsColors fromDesktop(const QPalette &desktop);
  // A palette for the window's own widgets (check boxes, menus, scroll bars).
  QPalette palette(const QPalette &desktop) const;
  // Draws a label's text in the muted or the primary colour, muted while the
  // label is disabled.
  void paintText(QWidget &label, bool secondary) const;
  // A slim scroll bar without arrows: the thumb in the control colour on a
  // track in the panel colour.
  void paintScrollBar(QScrollBar &bar) const;
};

enum class TextStyle { body, callout, caption, header, count };

// The application font at the style's size and the given weight.
QFont settingsFont(TextStyle style, QFont::Weight weight = QFont::Normal);

} // namespace korvel::qt
