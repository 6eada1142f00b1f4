#include "qt/WrappingLabel.hpp"

#include <cmath>

#include <QPainter>
#include <QTextLayout>

namespace korvel::qt {

namespace {

// Line breaks in a name (they come from outside tools) start a new line
// rather than drawing as a box.
QString displayed(QString text) {
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  for (const QChar breaking :
       {QChar(u'\n'), QChar(u'\r'), QChar(u'\u0085'), QChar(QChar::ParagraphSeparator)})
    text.replace(breaking, QChar::LineSeparator);
  return text;
}

QTextOption options(const QString &text) {
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  return option;
}

// Lays the text out in lines no wider than width, one under the other;
// returns the height they take.
qreal layOut(QTextLayout &layout, int width) {
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(qMax(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

} // namespace

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  // Names come from outside tools and config.json: never markup.
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrappingLabel::textHeight(const QString &text, const QFont &font, int width) {
  if (text.isEmpty())
    return 0;
  const QString shown = displayed(text);
  QTextLayout layout(shown, font);
  layout.setTextOption(options(shown));
  return int(std::ceil(layOut(layout, width)));
}

int WrappingLabel::heightForWidth(int width) const {
  if (width != measuredWidth_ || text() != measuredText_ || font() != measuredFont_) {
    measuredText_ = text();
    measuredFont_ = font();
    measuredWidth_ = width;
    measuredHeight_ = textHeight(measuredText_, measuredFont_, width);
  }
  return measuredHeight_;
}

QSize WrappingLabel::naturalSize(const QString &text, const QFont &font) {
  if (text.isEmpty())
    return {0, 0};
  const QString shown = displayed(text);
  QTextLayout layout(shown, font);
  layout.setTextOption(options(shown));
  const qreal height = layOut(layout, QWIDGETSIZE_MAX);
  qreal widest = 0;
  for (int i = 0; i < layout.lineCount(); ++i)
    widest = qMax(widest, layout.lineAt(i).naturalTextWidth());
  return {int(std::ceil(widest)), int(std::ceil(height))};
}

QSize WrappingLabel::sizeHint() const { return naturalSize(text(), font()); }

QSize WrappingLabel::minimumSizeHint() const {
  // Any width will do: the text wraps down to a character a line.
  return {fontMetrics().averageCharWidth(), heightForWidth(fontMetrics().averageCharWidth())};
}

void WrappingLabel::paintEvent(QPaintEvent *) {
  const QString shown = displayed(text());
  QTextLayout layout(shown, font());
  layout.setTextOption(options(shown));
  layOut(layout, contentsRect().width());
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  layout.draw(&painter, contentsRect().topLeft());
}

} // namespace korvel::qt
