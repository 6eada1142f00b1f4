#pragma once
// Draws the status item's picture: our own phone outline at 3 pixels per
// point, its screen cleaned and the booted count drawn inside it.
#include <QColor>
#include <QFont>
#include <QImage>

namespace korvel::qt::PhoneIcon {

// The picture's size in points.
inline constexpr int widthPoints = 13;
inline constexpr int heightPoints = 18;

// The bold font with digits of equal width the count is drawn in.
QFont badgeFont(double points);

// An image of widthPoints × heightPoints points at 3 pixels per point
// (device pixel ratio 3), RGBA premultiplied, drawn in colour; the count's
// badge for count >= 1.
QImage make(int count, const QColor &colour);

} // namespace korvel::qt::PhoneIcon
