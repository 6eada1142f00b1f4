/*
 * Derives the settings window's colours from whether the desktop window colour is dark, and turns
 * them into a palette and label text colours. It also maps each text style to a pixel size. Apart
 * from that choice of set, only focusRing depends on the desktop; every other colour is picked
 * from two built-in sets.
 */
#include "qt/SettingsColors.hpp"

#include <QApplication>
#include <QWidget>

#include "qt/SlimScrollBar.hpp"

namespace korvel::qt {

namespace {

// The components run from 0 to 1.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

} // namespace

SettingsColors SettingsColors::fromDesktop(const QPalette &desktop) {
  SettingsColors c;
  // Lightness runs from 0 to 255. A window of lightness 127 counts as dark; one of 128 counts as
  // light.
  c.dark = desktop.color(QPalette::Window).lightness() < 128;
  c.window = c.dark ? rgb(0.10, 0.11, 0.13) : rgb(1, 1, 1);
  c.panel = c.dark ? rgb(0.13, 0.14, 0.16) : rgb(0.95, 0.96, 0.97);
  c.muted = c.dark ? rgb(0.68, 0.70, 0.74) : rgb(0.34, 0.37, 0.42);
  c.buttonFill = c.dark ? rgb(0.18, 0.20, 0.23) : rgb(0.94, 0.95, 0.96);
  // The same blue in both modes.
  c.prominent = rgb(0.20, 0.34, 0.79);
  c.primary = c.dark ? rgb(0.92, 0.92, 0.94) : rgb(0.11, 0.11, 0.12);
  c.separator = c.primary;
  // The separator is the text colour made faint: 16% opaque when dark, 10% when light.
  c.separator.setAlphaF(c.dark ? 0.16f : 0.10f);
  c.focusRing = desktop.color(QPalette::Active, QPalette::Highlight);
  c.field = c.dark ? rgb(0.24, 0.26, 0.30) : rgb(1, 1, 1);
  c.control = c.dark ? rgb(0.52, 0.54, 0.58) : rgb(0.50, 0.52, 0.56);
  c.controlDisabled = c.dark ? rgb(0.34, 0.36, 0.40) : rgb(0.66, 0.67, 0.70);
  return c;
}

QPalette SettingsColors::palette(const QPalette &desktop) const {
  // Starts from the desktop palette, so roles not set here keep the desktop's values.
  QPalette p = desktop;
  // Active and Inactive get the same colours, so the window looks the same when it is not in
  // front.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, primary);
    p.setColor(group, QPalette::Text, primary);
    p.setColor(group, QPalette::ButtonText, primary);
    p.setColor(group, QPalette::Base, field);
    p.setColor(group, QPalette::Button, buttonFill);
  }
  p.setColor(QPalette::Disabled, QPalette::Window, window);
  p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
  p.setColor(QPalette::Disabled, QPalette::Text, muted);
  // Disabled fields take the window colour and blend into the background.
  p.setColor(QPalette::Disabled, QPalette::Base, window);
  return p;
}

void SettingsColors::paintText(QWidget &label, bool secondary) const {
  // Only WindowText changes; the label's other roles stay as they were.
  QPalette palette = label.palette();
  for (auto group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::WindowText, secondary ? muted : primary);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
  label.setPalette(palette);
}

void SettingsColors::paintScrollBar(QScrollBar &bar) const { paintSlimScrollBar(bar, panel, control); }

QFont settingsFont(TextStyle style, QFont::Weight weight) {
  // Starts from the application font, so the family follows the desktop. Pixel sizes make the text
  // sizes independent of the desktop's point size.
  QFont font = QApplication::font();
  switch (style) {
  case TextStyle::body:
    font.setPixelSize(13);
    break;
  case TextStyle::callout:
    font.setPixelSize(12);
    break;
  case TextStyle::caption:
    font.setPixelSize(10);
    break;
  case TextStyle::header:
    font.setPixelSize(23);
    break;
  case TextStyle::count:
    font.setPixelSize(32);
    break;
  }
  font.setWeight(weight);
  return font;
}

} // namespace korvel::qt
