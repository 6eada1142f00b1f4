#pragma once
// The thin horizontal line that separates the parts of the history and
// storage windows, drawn in the palette's mid colour so it follows light and
// dark desktops.
class QFrame;

namespace korvel::qt {

QFrame *windowDivider();

} // namespace korvel::qt
