#pragma once
// The settings window's button: a rounded fill (blue when prominent), a
// thin border on ordinary ones, a focus ring drawn just outside the button
// when reached from the keyboard, a lighter fill while pressed and the whole
// button faded while disabled.
#include <QAbstractButton>

#include "qt/KeyboardFocus.hpp"
#include "qt/SettingsColors.hpp"

namespace korvel::qt {

class SettingsButton : public QAbstractButton {
  Q_OBJECT
public:
  enum class Icon { none, copy, check };
  // The ring is drawn this far beyond the button on every side; the widget
  // reserves it, so layouts place buttons by their visible edges minus this.
  static constexpr int ringMargin = 3;

  SettingsButton(const QString &text, bool prominent, int minimumWidth, QWidget *parent = nullptr);

  void setIcon(Icon icon);
  void setColors(const SettingsColors &colors);
  bool prominent() const { return prominent_; }
  bool showsFocusRing() const { return keyboardFocus_.showsRing(*this); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

private:
  void drawIcon(QPainter &painter, const QRectF &box, const QColor &color) const;

  bool prominent_;
  int minimumWidth_;
  Icon icon_ = Icon::none;
  KeyboardFocus keyboardFocus_;
  SettingsColors colors_;
};

} // namespace korvel::qt
