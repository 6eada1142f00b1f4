#pragma once
// The dark desktop the dark scenes and the dark tray are drawn on, and a
// scene's switch to it that gives the previous palette back afterwards.
#include <QPalette>

namespace korvel::shots {

QPalette darkPalette();

class ScenePalette {
public:
  // Light scenes keep the desktop's palette.
  explicit ScenePalette(bool dark);
  ~ScenePalette();
  ScenePalette(const ScenePalette &) = delete;
  ScenePalette &operator=(const ScenePalette &) = delete;

private:
  QPalette saved_;
};

} // namespace korvel::shots
