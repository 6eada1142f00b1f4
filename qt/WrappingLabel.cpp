/*
 * Breaks text into lines with QTextLayout and paints those lines itself instead of letting QLabel
 * draw them. WrappedText does the breaking for one text, font and width. WrappingLabel uses it in
 * heightForWidth, which caches the last width, text and font it measured. It uses it again for its
 * size hints and in paintEvent at the contents width, so measuring and drawing break the lines the
 * same way.
 */
#include "qt/WrappingLabel.hpp"

#include <cmath>

#include <QPainter>
#include <QTextLayout>

namespace korvel::qt {

namespace {

// A text layout breaks lines only at the line separator.
QString withLineSeparators(QString text) {
  // Replaced first, so a CR LF pair becomes one break instead of two.
  text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  for (const QChar breaking :
       {QChar(u'\n'), QChar(u'\r'), QChar(u'\u0085'), QChar(QChar::ParagraphSeparator)})
    text.replace(breaking, QChar::LineSeparator);
  return text;
}

} // namespace

WrappedText::WrappedText(const QString &text, const QFont &font, int width)
    : layout_(withLineSeparators(text), font) {
  QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // The direction only affects how the text is shaped; Qt::AlignAbsolute keeps AlignLeft at the
  // left edge, even for right-to-left text.
  option.setTextDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
  layout_.setTextOption(option);
  qreal y = 0;
  layout_.beginLayout();
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    // Clamped to 1, so a zero or negative width still lays the text out as a very narrow column.
    line.setLineWidth(qMax(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout_.endLayout();
  // An empty text counts as 0, whatever the loop measured; otherwise the summed heights are
  // rounded up, e.g. three lines of 15.4 give 46.2, so 47.
  height_ = text.isEmpty() ? 0 : int(std::ceil(y));
}

int WrappedText::widestLine() const {
  qreal widest = 0;
  for (int i = 0; i < layout_.lineCount(); ++i)
    widest = qMax(widest, layout_.lineAt(i).naturalTextWidth());
  return int(std::ceil(widest));
}

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  // Names come from outside tools and config.json: never markup.
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WrappingLabel::textHeight(const QString &text, const QFont &font, int width) {
  return WrappedText(text, font, width).height();
}

int WrappingLabel::heightForWidth(int width) const {
  // Layouts ask repeatedly at the same width; only a change of width, text or font lays the text
  // out again.
  if (width != measuredWidth_ || text() != measuredText_ || font() != measuredFont_) {
    measuredText_ = text();
    measuredFont_ = font();
    measuredWidth_ = width;
    measuredHeight_ = textHeight(measuredText_, measuredFont_, width);
  }
  return measuredHeight_;
}

QSize WrappingLabel::naturalSize(const QString &text, const QFont &font) {
  // QWIDGETSIZE_MAX as the width, so only the text's own breaks split it.
  const WrappedText lines(text, font, QWIDGETSIZE_MAX);
  return {lines.widestLine(), lines.height()};
}

QSize WrappingLabel::sizeHint() const { return naturalSize(text(), font()); }

QSize WrappingLabel::minimumSizeHint() const {
  // Any width will do: the text wraps down to a character a line.
  return {fontMetrics().averageCharWidth(), heightForWidth(fontMetrics().averageCharWidth())};
}

void WrappingLabel::paintEvent(QPaintEvent *) {
  const WrappedText lines(text(), font(), contentsRect().width());
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  lines.draw(painter, contentsRect().topLeft());
}

} // namespace korvel::qt
