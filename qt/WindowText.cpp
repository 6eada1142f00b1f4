#include "qt/WindowText.hpp"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QResizeEvent>

namespace korvel::qt::WindowText {

namespace {

// A layout asks a wrapping label for its height only at some width of its
// own choosing; pinning the minimum height to the current width keeps the
// lines from being squeezed under the next widget.
class WrappingLabel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  void resizeEvent(QResizeEvent *event) override {
    QLabel::resizeEvent(event);
    const int needed = heightForWidth(width());
    if (needed > 0 && needed != minimumHeight())
      setMinimumHeight(needed);
  }
};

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

QLabel *wrappingLabel(const QString &text, const QFont &font, bool isSecondary) {
  auto *result = new WrappingLabel(text);
  result->setWordWrap(true);
  result->setTextFormat(Qt::PlainText);
  result->setFont(font);
  if (isSecondary)
    setSecondary(result);
  return result;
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
