#include "qt/WindowText.hpp"

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace korvel::qt::WindowText {

namespace {

QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

} // namespace

QFont body() { return sized(13); }
QFont headline() { return sized(14, QFont::DemiBold); }
QFont subheadline(QFont::Weight weight) { return sized(12, weight); }
QFont caption() { return sized(11); }
QFont total() { return sized(37, QFont::DemiBold); }

QColor secondary(const QPalette &palette) {
  // Between the text and the window colour, like the platform's secondary
  // label: readable in light and dark palettes alike.
  const QColor text = palette.color(QPalette::WindowText);
  const QColor window = palette.color(QPalette::Window);
  return QColor::fromRgbF((text.redF() * 55 + window.redF() * 45) / 100,
                          (text.greenF() * 55 + window.greenF() * 45) / 100,
                          (text.blueF() * 55 + window.blueF() * 45) / 100);
}

void setSecondary(QLabel *label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondary(palette));
  label->setPalette(palette);
}

QLabel *label(const QString &text, const QFont &font, bool isSecondary) {
  auto *result = new QLabel(text);
  result->setTextFormat(Qt::PlainText);
  result->setFont(font);
  if (isSecondary)
    setSecondary(result);
  return result;
}

} // namespace korvel::qt::WindowText
