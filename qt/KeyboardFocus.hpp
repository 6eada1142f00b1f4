#pragma once
// Whether the keyboard brought the focus to a control: its focus ring shows
// then, not after a click. Focus that leaves and comes back with the window
// or a popup was not moved, so it keeps the way it first came.
#include <QFocusEvent>
#include <QWidget>

namespace korvel::qt {

class KeyboardFocus {
public:
  void focusIn(const QFocusEvent &event) {
    if (!returns(event))
      keyboard_ = event.reason() == Qt::TabFocusReason || event.reason() == Qt::BacktabFocusReason;
  }
  void focusOut(const QFocusEvent &event) {
    if (!returns(event))
      keyboard_ = false;
  }
  bool showsRing(const QWidget &control) const { return control.hasFocus() && keyboard_; }

private:
  static bool returns(const QFocusEvent &event) {
    return event.reason() == Qt::ActiveWindowFocusReason || event.reason() == Qt::PopupFocusReason;
  }

  bool keyboard_ = false;
};

} // namespace korvel::qt
