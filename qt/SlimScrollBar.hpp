#pragma once
// The windows' vertical scroll bar: slim, without arrows, its thumb plainly
// visible on its track in light and dark palettes (the default style draws
// a thumb barely lighter than its track).
class QColor;
class QScrollBar;

namespace korvel::qt {

// A rounded thumb in the thumb colour on a track in the track colour; under
// the mouse or while dragged the thumb stands out a little more.
void paintSlimScrollBar(QScrollBar &bar, const QColor &track, const QColor &thumb);

} // namespace korvel::qt
