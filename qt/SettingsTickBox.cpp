/*
 * Paints the settings tick box itself instead of through the desktop style, using the colours it
 * holds; setColors swaps them and repaints. Focus changes go to keyboardFocus_ before the checkbox
 * handles them, then a repaint shows or hides the ring. Painting draws the square, a tick when
 * checked, and last the ring around it.
 */
#include "qt/SettingsTickBox.hpp"

#include <QPainter>
#include <QPainterPath>

namespace korvel::qt {

SettingsTickBox::SettingsTickBox(const SettingsColors &colors, QWidget *parent)
    : QCheckBox(parent), colors_(colors) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsTickBox::setColors(const SettingsColors &colors) {
  colors_ = colors;
  update();
}

QRect SettingsTickBox::box() const {
  // Centred in the widget: at the 20 by 20 size hint this is (3, 3, 14, 14).
  return {(width() - boxSize) / 2, (height() - boxSize) / 2, boxSize, boxSize};
}

void SettingsTickBox::focusInEvent(QFocusEvent *event) {
  keyboardFocus_.focusIn(*event);
  QCheckBox::focusInEvent(event);
  update();
}

void SettingsTickBox::focusOutEvent(QFocusEvent *event) {
  keyboardFocus_.focusOut(*event);
  QCheckBox::focusOutEvent(event);
  update();
}

void SettingsTickBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Whole pixels plus a half, so the one-pixel edge lies on pixels.
  const QRectF square = QRectF(box()).adjusted(0.5, 0.5, -0.5, -0.5);
  constexpr qreal radius = 3.5;
  const bool ticked = isChecked();

  if (ticked) {
    QColor fill = colors_.prominent;
    // A disabled fill fades most, and a pressed one fades a little.
    if (!isEnabled())
      fill.setAlphaF(0.45f);
    else if (isDown())
      fill.setAlphaF(0.82f);
    painter.setPen(QPen(fill, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(square, radius, radius);

    QPainterPath tick;
    const QRectF b = square;
    // Points are fractions of the square, so the tick follows any boxSize.
    tick.moveTo(b.left() + b.width() * 0.24, b.top() + b.height() * 0.52);
    tick.lineTo(b.left() + b.width() * 0.43, b.top() + b.height() * 0.72);
    tick.lineTo(b.left() + b.width() * 0.77, b.top() + b.height() * 0.30);
    painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  } else {
    painter.setPen(QPen(isEnabled() ? colors_.control : colors_.controlDisabled, 1));
    painter.setBrush(isEnabled() ? (isDown() ? colors_.buttonFill : colors_.field) : colors_.panel);
    painter.drawRoundedRect(square, radius, radius);
  }

  if (showsFocusRing()) {
    painter.setPen(QPen(colors_.focusRing, 2));
    painter.setBrush(Qt::NoBrush);
    // With a 2 px pen on an edge 2 px out, the ring covers 1 to 3 px beyond the box, which is
    // exactly ringMargin.
    const QRectF ring = QRectF(box()).adjusted(-2, -2, 2, 2);
    painter.drawRoundedRect(ring, radius + 2, radius + 2);
  }
}

} // namespace korvel::qt
