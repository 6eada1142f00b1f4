#pragma once
// The text styles of the windows (headline, subheadline, caption, the large
// total) and their secondary colour, in one place so both windows match.
// Sizes are the desktop's points taken as pixels, raised where Japanese
// would not stay legible at the original size.
#include <QColor>
#include <QFont>

class QLabel;
class QPalette;
class QString;

namespace korvel::qt::WindowText {

QFont body();
QFont headline();
QFont subheadline(QFont::Weight weight = QFont::Normal);
QFont caption();
// The Mac total: large, semibold.
QFont total();

// The colour of secondary text for a palette.
QColor secondary(const QPalette &palette);

// A label that shows text exactly as given (never markup), in a font and,
// when secondary, the secondary colour.
QLabel *label(const QString &text, const QFont &font, bool secondary = false);
void setSecondary(QLabel *label);

// The same, wrapping at word boundaries and always as tall as its wrapped
// lines need, also deep inside a scrolling column.
QLabel *wrappingLabel(const QString &text, const QFont &font, bool secondary = false);

} // namespace korvel::qt::WindowText
