/*
 * Styles a vertical QScrollBar through a Qt style sheet, with the thumb colour either given or
 * taken from the palette's settings colours. It also maps paging keys onto the bar's slider
 * actions.
 */
#include "qt/SlimScrollBar.hpp"

#include <QColor>
#include <QKeyEvent>
#include <QScrollBar>

#include "qt/SettingsColors.hpp"

namespace korvel::qt {

void paintSlimScrollBar(QScrollBar &bar, const QColor &track, const QColor &thumb) {
  // A track with lightness below 128 counts as dark, so the hovered thumb turns 25% lighter on
  // dark tracks and 25% darker on light ones.
  const bool dark = track.lightness() < 128;
  const QColor active = dark ? thumb.lighter(125) : thumb.darker(125);
  // The 12 px track less the 3 px side margins leaves a 6 px thumb, and the arrow buttons get zero
  // height.
  bar.setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: none; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: 3px;"
                     " min-height: 32px; margin: 2px 3px; }"
                     "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed"
                     " { background: %3; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical"
                     " { height: 0; border: none; background: none; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                     " { background: none; }")
          .arg(track.name(), thumb.name(), active.name()));
}

void paintSlimScrollBar(QScrollBar &bar, const QPalette &palette) {
  paintSlimScrollBar(bar, palette.color(QPalette::Window), SettingsColors::fromDesktop(palette).control);
}

bool scrollByKey(QScrollBar &bar, const QKeyEvent &event) {
  const bool plain = event.modifiers() == Qt::NoModifier;
  // Page keys follow the platform's bindings, while Home and End act only without modifiers, so
  // combinations such as Ctrl+Home go back to the caller.
  if (event.matches(QKeySequence::MoveToPreviousPage))
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
  else if (event.matches(QKeySequence::MoveToNextPage))
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
  else if (event.key() == Qt::Key_Home && plain)
    bar.triggerAction(QAbstractSlider::SliderToMinimum);
  else if (event.key() == Qt::Key_End && plain)
    bar.triggerAction(QAbstractSlider::SliderToMaximum);
  else
    return false;
  return true;
}

} // namespace korvel::qt
