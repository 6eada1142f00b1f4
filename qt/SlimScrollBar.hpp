#pragma once
// The windows' vertical scroll bar: slim, without arrows, its thumb plainly
// visible on its track in light and dark palettes (the default style draws
// a thumb barely lighter than its track); and the keys that page through a
// scrolling area whose area is no Tab stop of its own.
class QColor;
class QKeyEvent;
class QPalette;
class QScrollBar;

namespace korvel::qt {

// A rounded thumb in the thumb colour on a track in the track colour; under
// the mouse or while dragged the thumb stands out a little more.
void paintSlimScrollBar(QScrollBar &bar, const QColor &track, const QColor &thumb);
// A window's own scroll bar: the track in the window colour of palette, the
// thumb in the settings window's control colour for that palette.
void paintSlimScrollBar(QScrollBar &bar, const QPalette &palette);

// Page Up and Page Down, and Home and End without modifiers, move bar as
// they would inside its area. False for any other key, left to the caller.
bool scrollByKey(QScrollBar &bar, const QKeyEvent &event);

} // namespace korvel::qt
