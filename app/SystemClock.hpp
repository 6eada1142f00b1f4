#pragma once
// The real clock of the desktop.
#include <chrono>

#include "app/Platform.hpp"

namespace korvel::app {

struct SystemClock : Clock {
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

} // namespace korvel::app
