/*
 * Paints the settings window's own push button, without using the style. sizeHint() measures the
 * text, an optional 12-pixel icon and the padding, then adds the ring margin on every side.
 * paintEvent() draws the body inside that margin, with a border on ordinary buttons, and centres
 * the icon and text together. It draws the ring only when keyboardFocus_, fed by the focus events,
 * says the focus came from the keyboard. The colours come from a SettingsColors copy that
 * setColors() replaces.
 */
#include "qt/SettingsButton.hpp"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace korvel::qt {

namespace {

constexpr int horizontalPadding = 12;
constexpr int buttonMinimumHeight = 28;
constexpr int glyphSize = 12;
constexpr int iconSpacing = 5;

} // namespace

// Colours start from the desktop palette until setColors() is called.
SettingsButton::SettingsButton(const QString &text, bool prominent, int minimumWidth, QWidget *parent)
    : QAbstractButton(parent), prominent_(prominent), minimumWidth_(minimumWidth),
      colors_(SettingsColors::fromDesktop(QApplication::palette())) {
  setText(text);
  setFont(settingsFont(TextStyle::callout, QFont::DemiBold));
  // Reached by Tab like the desktop's own buttons; a click does not move focus.
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

void SettingsButton::setIcon(Icon icon) {
  icon_ = icon;
  // updateGeometry() is needed because an icon adds glyphSize + iconSpacing = 17 pixels to the
  // size hint.
  updateGeometry();
  update();
}

void SettingsButton::setColors(const SettingsColors &colors) {
  colors_ = colors;
  update();
}

// For example, text 60 wide with an icon gives 60 + 24 + 17 = 101, which is above a minimum of 96.
// With a font height of 16, the height is max(28, 26) = 28. The hint is then 107 × 34 with the
// ring margins.
QSize SettingsButton::sizeHint() const {
  QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
  if (icon_ != Icon::none)
    width += glyphSize + iconSpacing;
  width = std::max(width, minimumWidth_);
  int height = std::max(buttonMinimumHeight, metrics.height() + 10);
  return {width + 2 * ringMargin, height + 2 * ringMargin};
}

void SettingsButton::focusInEvent(QFocusEvent *event) {
  // keyboardFocus_ is told before the repaint, so showsFocusRing() is up to date when update()
  // draws.
  keyboardFocus_.focusIn(*event);
  QAbstractButton::focusInEvent(event);
  update();
}

void SettingsButton::focusOutEvent(QFocusEvent *event) {
  keyboardFocus_.focusOut(*event);
  QAbstractButton::focusOutEvent(event);
  update();
}

void SettingsButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled())
    painter.setOpacity(0.45);

  // The visible button sits ringMargin inside the widget, leaving room for the ring.
  const QRectF body = QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin);
  QColor fill = prominent_ ? colors_.prominent : colors_.buttonFill;
  if (isDown())
    fill.setAlphaF(0.82f);
  QPainterPath shape;
  shape.addRoundedRect(body, 6, 6);
  painter.fillPath(shape, fill);

  if (!prominent_) {
    QColor border = colors_.primary;
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1));
    // Inset by half a pixel so the one-pixel pen lies inside the body; the radius of 5.5 keeps it
    // parallel to the fill's 6.
    painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
  }

  const QColor ink = prominent_ ? QColor(Qt::white) : colors_.primary;
  QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(text());
  const int contentWidth = textWidth + (icon_ != Icon::none ? glyphSize + iconSpacing : 0);
  // Icon and text are centred as one block. For example, a body centre of 50 and content 77 wide
  // give x = 11.5.
  qreal x = body.center().x() - contentWidth / 2.0;
  if (icon_ != Icon::none) {
    drawIcon(painter, QRectF(x, body.center().y() - glyphSize / 2.0, glyphSize, glyphSize), ink);
    x += glyphSize + iconSpacing;
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(x, body.top(), textWidth + 1, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());

  if (showsFocusRing()) {
    painter.setOpacity(1.0);
    painter.setPen(QPen(colors_.focusRing, 2));
    painter.setBrush(Qt::NoBrush);
    // One pixel in from the widget edge, the two-pixel pen stays within the three-pixel margin.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
  }
}

void SettingsButton::drawIcon(QPainter &painter, const QRectF &box, const QColor &color) const {
  // save() and restore() keep this method's pen and brush from reaching the text drawn afterwards.
  painter.save();
  painter.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  if (icon_ == Icon::copy) {
    // Two sheets, the front one lower right.
    const qreal w = box.width() * 0.62, h = box.height() * 0.74;
    painter.drawRoundedRect(QRectF(box.left() + 0.5, box.top() + 0.5, w, h), 1.8, 1.8);
    // The front sheet is filled with the button's own fill, so it hides the back sheet where they
    // overlap. In a 12-pixel box each sheet is 7.44 × 8.88.
    painter.setBrush(prominent_ ? colors_.prominent : colors_.buttonFill);
    painter.drawRoundedRect(QRectF(box.right() - w - 0.5, box.bottom() - h - 0.5, w, h), 1.8, 1.8);
  } else if (icon_ == Icon::check) {
    QPainterPath mark;
    mark.moveTo(box.left() + box.width() * 0.12, box.top() + box.height() * 0.55);
    mark.lineTo(box.left() + box.width() * 0.40, box.top() + box.height() * 0.82);
    mark.lineTo(box.left() + box.width() * 0.90, box.top() + box.height() * 0.20);
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(mark);
  }
  painter.restore();
}

} // namespace korvel::qt
