/*
 * Paints a fixed set of single-colour symbols by name, each a lambda in a static table that draws
 * with QPainter paths inside a 16 × 16 box. paint looks the name up, scales the painter from that
 * box to the target square, sets a round-capped pen in the given colour with no brush, and runs
 * the drawing between save and restore. pixmap renders one symbol onto a transparent pixmap, and
 * icon and buttonIcon build QIcons from several such pixmaps in palette colours, one per icon
 * mode. Drawings that overlap shapes erase with clear, so they need a transparent surface beneath.
 */
#include "qt/Symbols.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace korvel::qt::Symbols {

namespace {

// Every drawing works in a 16 × 16 box; the painter is scaled to the size.
constexpr qreal box = 16;
// Pen width in box units; it scales with the painter, so a 16-unit square at pixel ratio 2 strokes
// 2.6 device pixels wide.
constexpr qreal line = 1.3;

using Drawing = std::function<void(QPainter &)>;

QPointF onCircle(QPointF centre, qreal radius, qreal degrees) {
  const qreal radians = degrees * std::numbers::pi / 180;
  // The y term is subtracted because screen y grows downward, which makes angles run
  // counter-clockwise as in Qt's arcs; from centre (8, 8) with radius 5, 90 degrees gives (8, 3).
  return {centre.x() + radius * std::cos(radians), centre.y() - radius * std::sin(radians)};
}

// An arc from startDegrees turning spanDegrees (counter-clockwise when
// positive, as in Qt) with an open arrowhead where it ends.
void arcWithArrow(QPainter &p, QPointF centre, qreal radius, qreal startDegrees, qreal spanDegrees) {
  QPainterPath arc;
  const QRectF bounds(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // arcMoveTo starts the path at the arc's first point, so no line is drawn to it from the path's
  // origin.
  arc.arcMoveTo(bounds, startDegrees);
  arc.arcTo(bounds, startDegrees, spanDegrees);
  p.drawPath(arc);

  const qreal end = startDegrees + spanDegrees;
  const QPointF tip = onCircle(centre, radius, end);
  // The direction of travel at the end, in screen coordinates.
  const qreal turn = spanDegrees > 0 ? 1 : -1;
  const qreal radians = end * std::numbers::pi / 180;
  // The derivative of (cos θ, −sin θ), flipped for a clockwise span; ending at 90 degrees
  // counter-clockwise gives (−1, 0), moving left across the top of the circle.
  const QPointF along(-std::sin(radians) * turn, -std::cos(radians) * turn);
  // along turned a quarter turn; stepping head units back along and head units to each side makes
  // a right-angled open arrowhead.
  const QPointF across(-along.y(), along.x());
  const qreal head = 2.6;
  QPainterPath arrow;
  arrow.moveTo(tip - along * head + across * head);
  arrow.lineTo(tip);
  arrow.lineTo(tip - along * head - across * head);
  p.drawPath(arrow);
}

// Clears a region so a shape drawn over another does not show the one behind.
void clear(QPainter &p, const QPainterPath &area) {
  p.save();
  // Clear mode sets the covered pixels to fully transparent whatever the fill colour; save and
  // restore keep this mode from reaching later strokes.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillPath(area, Qt::transparent);
  p.restore();
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return path;
}

void calendar(QPainter &p, bool plus) {
  p.drawPath(roundedRect(1.5, 2.5, 11.5, 10.5, 1.6));
  p.drawLine(QPointF(1.5, 5.8), QPointF(13, 5.8));
  p.drawLine(QPointF(4.5, 1), QPointF(4.5, 3.6));
  p.drawLine(QPointF(10, 1), QPointF(10, 3.6));
  // The badge's ring, pen included, ends half a unit inside the box.
  const QPointF centre(11.5, 11.5);
  // Clearing 1 unit beyond the ring leaves blank space between the badge and the calendar lines it
  // covers.
  clear(p, circle(centre, 4.3));
  p.drawPath(circle(centre, 3.3));
  p.drawLine(centre - QPointF(1.6, 0), centre + QPointF(1.6, 0));
  if (plus)
    p.drawLine(centre - QPointF(0, 1.6), centre + QPointF(0, 1.6));
}

// Built once on first call; std::map keeps the entries sorted by name, which fixes the order
// names() reports.
const std::map<std::string, Drawing> &drawings() {
  static const std::map<std::string, Drawing> table = {
      {"iphone",
       [](QPainter &p) {
         p.drawPath(roundedRect(4.25, 1.25, 7.5, 13.5, 1.8));
         p.drawLine(QPointF(7, 3.2), QPointF(9, 3.2));
       }},
      {"ipad",
       [](QPainter &p) {
         p.drawPath(roundedRect(2.25, 1.25, 11.5, 13.5, 1.6));
         p.drawLine(QPointF(7, 12.6), QPointF(9, 12.6));
       }},
      {"rectangle.split.2x1",
       [](QPainter &p) {
         p.drawPath(roundedRect(1.25, 3.25, 13.5, 9.5, 1.6));
         p.drawLine(QPointF(8, 3.25), QPointF(8, 12.75));
       }},
      {"cpu",
       [](QPainter &p) {
         p.drawPath(roundedRect(4, 4, 8, 8, 1.2));
         // The pen colour is passed explicitly because paint sets no brush, so only explicit fills
         // produce solid areas.
         p.fillRect(QRectF(6.4, 6.4, 3.2, 3.2), p.pen().color());
         for (qreal at : {6.0, 8.0, 10.0}) {
           p.drawLine(QPointF(at, 1.5), QPointF(at, 4));
           p.drawLine(QPointF(at, 12), QPointF(at, 14.5));
           p.drawLine(QPointF(1.5, at), QPointF(4, at));
           p.drawLine(QPointF(12, at), QPointF(14.5, at));
         }
       }},
      {"rectangle.stack",
       [](QPainter &p) {
         p.drawPath(roundedRect(1.25, 5.75, 13.5, 9, 1.6));
         p.drawLine(QPointF(3, 3.5), QPointF(13, 3.5));
         p.drawLine(QPointF(4.75, 1.25), QPointF(11.25, 1.25));
       }},
      {"stop.circle",
       [](QPainter &p) {
         p.drawPath(circle({8, 8}, 6.6));
         QPainterPath square = roundedRect(5.6, 5.6, 4.8, 4.8, 0.8);
         p.fillPath(square, p.pen().color());
       }},
      {"internaldrive",
       [](QPainter &p) {
         p.drawPath(roundedRect(1.25, 4.25, 13.5, 7.5, 1.8));
         p.drawLine(QPointF(3.8, 8), QPointF(8, 8));
         p.fillPath(circle({11.6, 8}, 1), p.pen().color());
       }},
      {"clock.arrow.circlepath",
       [](QPainter &p) {
         // Off centre to the right: the arrowhead reaches further left than the arc.
         arcWithArrow(p, {9.2, 8}, 5.6, 235, 295);
         p.drawLine(QPointF(9.2, 5.1), QPointF(9.2, 8.3));
         p.drawLine(QPointF(9.2, 8.3), QPointF(11.3, 9.6));
       }},
      {"gearshape",
       [](QPainter &p) {
         QPainterPath gear;
         const QPointF centre(8, 8);
         const int teeth = 8;
         for (int i = 0; i < teeth; ++i) {
           // Each tooth has a root at radius 5.4 and a tip at 7.2; with 8 teeth half is 22.5, so a
           // root spans about ±16.9 degrees and a tip ±9.
           const qreal at = i * 360.0 / teeth;
           const qreal half = 360.0 / teeth / 2;
           const QPointF points[] = {
               onCircle(centre, 5.4, at - half * 0.75), onCircle(centre, 7.2, at - half * 0.4),
               onCircle(centre, 7.2, at + half * 0.4), onCircle(centre, 5.4, at + half * 0.75)};
           if (i == 0)
             gear.moveTo(points[0]);
           else
             gear.lineTo(points[0]);
           for (int k = 1; k < 4; ++k)
             gear.lineTo(points[k]);
         }
         gear.closeSubpath();
         gear.addEllipse(centre, 2.3, 2.3);
         // Odd-even filling turns the inner circle into a hole in the filled gear.
         gear.setFillRule(Qt::OddEvenFill);
         p.fillPath(gear, p.pen().color());
       }},
      {"circle",
       [](QPainter &p) {
         p.drawPath(circle({8, 8}, 6.2));
       }},
      {"circle.fill",
       [](QPainter &p) {
         p.fillPath(circle({8, 8}, 6.8), p.pen().color());
       }},
      {"exclamationmark.circle",
       [](QPainter &p) {
         p.drawPath(circle({8, 8}, 6.6));
         QPen bar = p.pen();
         bar.setWidthF(1.7);
         // The thicker pen is scoped to the bar, so the dot below is drawn with the normal pen
         // state.
         p.save();
         p.setPen(bar);
         p.drawLine(QPointF(8, 4.6), QPointF(8, 8.8));
         p.restore();
         p.fillPath(circle({8, 11.4}, 1), p.pen().color());
       }},
      {"arrow.clockwise",
       [](QPainter &p) {
         // Off centre to the right: the arrowhead reaches further left than the arc.
         arcWithArrow(p, {9.4, 8.4}, 5.4, 110, -320);
       }},
      {"doc.on.doc",
       [](QPainter &p) {
         p.drawPath(roundedRect(5.25, 1.25, 8.5, 10.5, 1.4));
         const QPainterPath front = roundedRect(2.25, 4.25, 8.5, 10.5, 1.4);
         // The cleared area extends 1 unit past the front page on every side, erasing the back
         // page's outline beneath it and leaving a gap before it is drawn.
         clear(p, roundedRect(1.25, 3.25, 10.5, 12.5, 2));
         p.drawPath(front);
       }},
      {"checkmark",
       [](QPainter &p) {
         // The pen is changed without a local save; the restore in paint undoes it.
         QPen pen = p.pen();
         pen.setWidthF(1.8);
         p.setPen(pen);
         QPainterPath mark;
         mark.moveTo(2.8, 8.6);
         mark.lineTo(6.4, 12.2);
         mark.lineTo(13.2, 4);
         p.drawPath(mark);
       }},
      {"calendar.badge.plus", [](QPainter &p) { calendar(p, true); }},
      {"calendar.badge.minus", [](QPainter &p) { calendar(p, false); }},
  };
  return table;
}

} // namespace

const std::vector<std::string> &names() {
  // Filled once from the table's keys, in its sorted order.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> result;
    for (const auto &[name, drawing] : drawings())
      result.push_back(name);
    return result;
  }();
  return all;
}

// A map holds each key at most once, so count is 0 or 1.
bool has(const std::string &name) { return drawings().count(name) > 0; }

void paint(QPainter &painter, const std::string &name, const QRectF &square, const QColor &colour) {
  const auto found = drawings().find(name);
  if (found == drawings().end())
    return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(square.topLeft());
  // Each axis is scaled separately, so a non-square target stretches the drawing.
  painter.scale(square.width() / box, square.height() / box);
  painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // With no brush, drawPath only strokes; every filled part uses fillPath or fillRect with the pen
  // colour.
  painter.setBrush(Qt::NoBrush);
  found->second(painter);
  painter.restore();
}

QPixmap pixmap(const std::string &name, int size, qreal pixelRatio, const QColor &colour) {
  if (!has(name) || size <= 0)
    return {};
  // Rounded up so the pixmap covers the whole square: size 15 at ratio 1.25 gives 18.75, so 19
  // pixels.
  const int pixels = static_cast<int>(std::ceil(size * pixelRatio));
  QPixmap result(pixels, pixels);
  result.setDevicePixelRatio(pixelRatio);
  // A new QPixmap's contents are undefined, and clear only works against a transparent background.
  result.fill(Qt::transparent);
  QPainter painter(&result);
  // The rectangle is in device-independent units because the pixel ratio is already set; the
  // painter finishes when it leaves scope.
  paint(painter, name, QRectF(0, 0, size, size), colour);
  return result;
}

QIcon icon(const std::string &name, const QPalette &palette, int size, qreal pixelRatio) {
  if (!has(name))
    return {};
  QIcon result;
  // Each mode gets its own rendering, since the colour is baked into the pixels.
  result.addPixmap(pixmap(name, size, pixelRatio, palette.color(QPalette::Active, QPalette::WindowText)),
                   QIcon::Normal);
  result.addPixmap(pixmap(name, size, pixelRatio, palette.color(QPalette::Disabled, QPalette::WindowText)),
                   QIcon::Disabled);
  // A highlighted (hovered) item shows the highlighted text colour.
  result.addPixmap(pixmap(name, size, pixelRatio, palette.color(QPalette::Active, QPalette::HighlightedText)),
                   QIcon::Active);
  return result;
}

QIcon buttonIcon(const std::string &name, const QPalette &palette, int size, qreal pixelRatio) {
  if (!has(name))
    return {};
  QIcon result;
  // One rendering is shared by the three modes that use the same colour.
  const QPixmap ink = pixmap(name, size, pixelRatio, palette.color(QPalette::Active, QPalette::ButtonText));
  for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Selected})
    result.addPixmap(ink, mode);
  result.addPixmap(pixmap(name, size, pixelRatio, palette.color(QPalette::Disabled, QPalette::ButtonText)),
                   QIcon::Disabled);
  return result;
}

} // namespace korvel::qt::Symbols
