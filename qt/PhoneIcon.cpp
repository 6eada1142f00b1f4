/*
 * Draws the phone status icon in one colour, with an optional number inside. make paints on an
 * image of pixelsPerPoint pixels per point, with the painter scaled so that all drawing is in
 * points. The outline painter is closed before StatusIcon::clearScreenFill works on the raw
 * pixels. The number then gets a second painter, so it is drawn after that pass.
 */
#include "qt/PhoneIcon.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/StatusIcon.hpp"

namespace korvel::qt::PhoneIcon {

namespace {

namespace StatusIcon = app::StatusIcon;

// 72 dots per inch: one font point is one unit of the unscaled image, so
// font sizes and the outline share the point grid once the painter scales.
constexpr int dotsPerMeterAt72Dpi = 2835;

void drawOutline(QPainter &painter, const QColor &colour) {
  QPen pen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath body;
  // The body is inset 1.7 points horizontally and 0.9 vertically, so the 1.4-point pen, which
  // reaches 0.7 points either side of the path, stays inside the image.
  body.addRoundedRect(QRectF(1.7, 0.9, widthPoints - 3.4, heightPoints - 1.8), 2.3, 2.3);
  painter.drawPath(body);
  // The earpiece: a short bar under the top edge.
  QPainterPath earpiece;
  // Left edge at half the width minus 1.4 with a width of 2.8, so the bar is centred.
  earpiece.addRoundedRect(QRectF(widthPoints / 2.0 - 1.4, 2.3, 2.8, 0.9), 0.45, 0.45);
  painter.fillPath(earpiece, colour);
}

void drawNumber(QPainter &painter, const std::string &text, const QColor &colour) {
  const QFont font = badgeFont(StatusIcon::badgeFontSize(text));
  // Metrics are taken on the image itself, so sizes follow its 72 dpi point grid.
  const QFontMetricsF metrics(font, painter.device());
  const QString label = QString::fromStdString(text);
  const auto origin = StatusIcon::badgeOrigin(widthPoints, heightPoints, metrics.horizontalAdvance(label),
                                              metrics.capHeight());
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QPointF(origin.x, origin.baseline), label);
}

} // namespace

QFont badgeFont(double points) {
  // A fixed-pitch font gives every digit the same advance.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  font.setWeight(QFont::Bold);
  return font;
}

QImage make(int count, const QColor &colour) {
  const int scale = StatusIcon::pixelsPerPoint;
  QImage image(widthPoints * scale, heightPoints * scale, QImage::Format_RGBA8888_Premultiplied);
  image.setDotsPerMeterX(dotsPerMeterAt72Dpi);
  image.setDotsPerMeterY(dotsPerMeterAt72Dpi);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    drawOutline(painter, colour);
  }
  StatusIcon::clearScreenFill(image.bits(), image.width(), image.height());
  const std::string text = StatusIcon::badgeText(count);
  // An empty badge text leaves the outline alone.
  if (!text.empty()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    drawNumber(painter, text, colour);
  }
  // The ratio makes the image report its size in points, not pixels.
  image.setDevicePixelRatio(scale);
  return image;
}

} // namespace korvel::qt::PhoneIcon
