#pragma once
// The colour a symbol icon is drawn in for a mode: its most opaque pixel.
#include <QColor>
#include <QIcon>
#include <QImage>

namespace korvel::test {

inline QColor inkOf(const QIcon &icon, QIcon::Mode mode) {
  const QImage image = icon.pixmap(QSize(16, 16), 2.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor ink(Qt::transparent);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (const QColor pixel = image.pixelColor(x, y); pixel.alpha() > ink.alpha())
        ink = pixel;
  return ink;
}

} // namespace korvel::test
