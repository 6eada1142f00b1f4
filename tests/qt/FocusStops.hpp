#pragma once
// Walking a window with Tab as a person does: where the focus stops, and
// whether each stop shows it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

namespace korvel::test {

inline void pressKey(QWidget &target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(&target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers);
  QApplication::sendEvent(&target, &release);
}

struct FocusStop {
  QWidget *widget;
  // Pixels of the widget that change markedly when it loses the focus.
  int changedPixels;
  // The least that counts as showing the focus: half the widget's outline.
  int needed() const { return widget->width() + widget->height(); }
};

inline int changedPixels(const QImage &a, const QImage &b, const QRect &area) {
  int changed = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                    std::abs(p.blue() - q.blue())}) >= 32)
        ++changed;
    }
  return changed;
}

// Presses Tab until the focus is back at the first stop (at most 100
// times), from wherever the window put it. At each stop the window is drawn
// with the focus there and with no focus at all.
inline std::vector<FocusStop> walkTabStops(QWidget &window) {
  window.activateWindow();
  QApplication::processEvents();
  std::vector<FocusStop> stops;
  for (int step = 0; step < 100; ++step) {
    QWidget *focus = QApplication::focusWidget();
    pressKey(focus ? *focus : window, Qt::Key_Tab);
    QApplication::processEvents();
    QWidget *reached = QApplication::focusWidget();
    if (!reached || (!stops.empty() && reached == stops.front().widget))
      break;
    const QImage focused = window.grab().toImage();
    reached->clearFocus();
    QApplication::processEvents();
    const QImage unfocused = window.grab().toImage();
    reached->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    stops.push_back({reached, changedPixels(focused, unfocused,
                                            QRect(reached->mapTo(&window, QPoint(0, 0)), reached->size()))});
  }
  return stops;
}

// The stops' names, as nameOf gives them; on the way each stop must be a
// control and show the focus.
template <class NameOf>
std::vector<std::string> controlStopNames(const std::vector<FocusStop> &stops, NameOf nameOf) {
  std::vector<std::string> names;
  for (const auto &stop : stops) {
    names.push_back(nameOf(*stop.widget));
    SCOPED_TRACE(names.back());
    EXPECT_GE(stop.changedPixels, stop.needed()) << "shows no focus";
    EXPECT_TRUE(qobject_cast<QAbstractButton *>(stop.widget)) << "not a control";
  }
  return names;
}

} // namespace korvel::test
