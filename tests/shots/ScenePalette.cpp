/*
 * Defines the dark palette and ScenePalette, a guard that saves the application palette when
 * built. It switches the application to the dark palette only when asked and puts the saved
 * palette back in its destructor. A dark scene therefore never passes its colours on to the scenes
 * after it. Roles darkPalette does not set keep QPalette's defaults.
 */
#include "tests/shots/ScenePalette.hpp"

#include <QApplication>
#include <QColor>

namespace korvel::shots {

QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
  palette.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
  palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  palette.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf2));
  palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  palette.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Highlight, QColor(0x2f, 0x65, 0xca));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
  // Styles etch disabled text with this shade; a dark desktop's is dim.
  palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
  return palette;
}

// The palette is saved for light scenes too, so the destructor's restore has a value either way.
ScenePalette::ScenePalette(bool dark) : saved_(QApplication::palette()) {
  if (dark)
    QApplication::setPalette(darkPalette());
}

ScenePalette::~ScenePalette() { QApplication::setPalette(saved_); }

} // namespace korvel::shots
