/*
 * Builds a new horizontal rule with no parent: the caller must add it to a layout or give it a
 * parent.
 */
#include "qt/WindowDivider.hpp"

#include <QFrame>

namespace korvel::qt {

QFrame *windowDivider() {
  auto *line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet("color: palette(mid);");
  return line;
}

} // namespace korvel::qt
