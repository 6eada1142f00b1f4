#pragma once
// A plain-text label that wraps at word boundaries and, inside a word longer
// than the line (device names have no spaces), at any character, so nothing
// is ever cut. Lines start at the left edge whatever the text's own
// direction, so a right-to-left name stays next to what stands left of it.
// The text shown is the text given; breaks are chosen only when drawing.
#include <QLabel>
#include <QTextLayout>

class QPainter;

namespace korvel::qt {

// A text broken into lines no wider than a width: at its own line breaks
// (line feeds from outside tools included), at word boundaries, and inside a
// word longer than the line. Lines start at the left edge whatever the text's
// direction. Laid out from (0, 0).
class WrappedText {
public:
  WrappedText(const QString &text, const QFont &font, int width);

  // What the lines take; 0 for an empty text.
  int height() const { return height_; }
  int widestLine() const;
  // In the painter's pen colour.
  void draw(QPainter &painter, QPointF topLeft) const { layout_.draw(&painter, topLeft); }

private:
  QTextLayout layout_;
  int height_ = 0;
};

class WrappingLabel : public QLabel {
public:
  explicit WrappingLabel(const QString &text = {}, QWidget *parent = nullptr);

  // The height the text needs at a width; the same figure the label lays
  // itself out with, so a list can place labels it has not built yet.
  static int textHeight(const QString &text, const QFont &font, int width);
  // The text on as few lines as its own breaks allow: its widest line and
  // their height. At any width at least as wide, textHeight is that height.
  static QSize naturalSize(const QString &text, const QFont &font);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  mutable QString measuredText_;
  mutable QFont measuredFont_;
  mutable int measuredWidth_ = -1;
  mutable int measuredHeight_ = 0;
};

} // namespace korvel::qt
