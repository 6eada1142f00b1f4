#pragma once
// The settings list's tick box, drawn in the window's own colours whatever
// the desktop style: a rounded square with a plain edge in light and dark, a
// fainter edge on a tinted fill while disabled, blue with a white tick when
// ticked, and a focus ring just outside it when reached from the keyboard.
#include <QCheckBox>

#include "qt/KeyboardFocus.hpp"
#include "qt/SettingsColors.hpp"

namespace korvel::qt {

class SettingsTickBox : public QCheckBox {
  Q_OBJECT
public:
  static constexpr int boxSize = 14;
  // The ring is drawn this far beyond the box on every side; the widget
  // reserves it, so layouts place the box by its visible edge minus this.
  static constexpr int ringMargin = 3;

  explicit SettingsTickBox(const SettingsColors &colors, QWidget *parent = nullptr);

  void setColors(const SettingsColors &colors);
  // The visible square, in the widget's coordinates.
  QRect box() const;
  bool showsFocusRing() const { return keyboardFocus_.showsRing(*this); }

  QSize sizeHint() const override { return {boxSize + 2 * ringMargin, boxSize + 2 * ringMargin}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;
  bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  SettingsColors colors_;
  KeyboardFocus keyboardFocus_;
};

} // namespace korvel::qt
