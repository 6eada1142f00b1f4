#pragma once
// The menu's small pictures, drawn by us with QPainter paths from a symbol
// name the menu model gives. One colour each, so they follow the text
// colour of the menu like the rest of its items.
#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace korvel::qt::Symbols {

// Every name that has a drawing.
const std::vector<std::string> &names();
bool has(const std::string &name);

// Draws the symbol in colour into square, in the painter's coordinates, on a
// transparent surface: some parts clear what lies under them. Every drawing
// keeps all of its ink inside the square.
void paint(QPainter &painter, const std::string &name, const QRectF &square, const QColor &colour);

// The symbol in colour on a transparent square of size × size device-
// independent pixels at the given pixel ratio. A null pixmap for an unknown name.
QPixmap pixmap(const std::string &name, int size, qreal pixelRatio, const QColor &colour);

// An icon for a menu item in palette's text colours: window text when
// enabled, the disabled text colour for a disabled item, and the highlighted
// text colour on the highlighted row (the Active mode). A null icon for an
// unknown name.
QIcon icon(const std::string &name, const QPalette &palette, int size = 16, qreal pixelRatio = 2);

// An icon for a push button: the button text colour in every mode but
// Disabled, which takes the disabled button text colour. A focused button
// draws its icon in the Active mode, and its face is not highlighted.
QIcon buttonIcon(const std::string &name, const QPalette &palette, int size = 16, qreal pixelRatio = 2);

} // namespace korvel::qt::Symbols
