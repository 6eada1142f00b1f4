#pragma once
// Contrast of drawn pixels, as the readability guidelines define it: the
// ratio of the relative luminances, from 1:1 (the same) to 21:1.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

namespace korvel::test {

inline double luminance(const QColor &colour) {
  auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

inline double contrast(const QColor &a, const QColor &b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The commonest colour of an area, and the pixel that stands out from it
// most: for a line of text, its background and the core of its strokes.
struct Ink {
  QColor background;
  QColor ink;
  double contrast = 1;
};

inline Ink inkIn(const QImage &image, const QRect &area) {
  std::map<QRgb, int> counts;
  const QRect inside = area & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      ++counts[image.pixel(x, y) | 0xff000000u];
  Ink result;
  if (counts.empty())
    return result;
  result.background = QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                                        return a.second < b.second;
                                      })->first);
  result.ink = result.background;
  for (const auto &[pixel, count] : counts)
    if (const double c = contrast(QColor::fromRgb(pixel), result.background); c > result.contrast) {
      result.contrast = c;
      result.ink = QColor::fromRgb(pixel);
    }
  return result;
}

// The application's palette with a dark window and light text, as a dark
// desktop gives.
inline QPalette darkDesktop() {
  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  return dark;
}

// Runs check in the application's palette, then in darkDesktop(), and puts
// the application's palette back; a fatal failure ends the runs, as it
// would end the test.
template <class Check> void inLightAndDark(Check check) {
  const QPalette saved = QApplication::palette();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(dark ? darkDesktop() : saved);
    check();
    if (::testing::Test::HasFatalFailure())
      break;
  }
  QApplication::setPalette(saved);
}

// A vertical scroll bar's thumb, in the middle, and its track below the
// thumb, as drawn (the bar scrolled to the top, with room below the thumb).
struct ThumbOnTrack {
  QColor thumb;
  QColor track;
  double contrast() const { return korvel::test::contrast(thumb, track); }
};

inline ThumbOnTrack thumbOnTrack(QScrollBar &bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar.orientation();
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  const QRect thumb =
      bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  const QImage shot = bar.grab().toImage();
  return {shot.pixelColor(thumb.center()),
          shot.pixelColor(thumb.center().x(), (thumb.bottom() + bar.height()) / 2)};
}

// The thumb stands out from its track, as plainly as a control's edge must.
inline void expectThumbStandsOut(QScrollBar &bar) {
  const ThumbOnTrack thumb = thumbOnTrack(bar);
  EXPECT_GE(thumb.contrast(), 3.0) << thumb.thumb.name().toStdString() << " on "
                                   << thumb.track.name().toStdString();
}

} // namespace korvel::test
