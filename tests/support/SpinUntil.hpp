#pragma once
// Running the Qt event loop in a Qt test until something has happened.
#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>

#include "support/TestSupport.hpp"

namespace korvel::test {

// Runs the event loop until done() or the time is up; returns done(). By
// default the time is only a guard against a hang.
template <class Done>
bool spinUntil(Done done, int milliseconds = static_cast<int>(std::chrono::milliseconds(hangGuard).count())) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside exec() deferred deletions wait for an explicit turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return done();
}

} // namespace korvel::test
