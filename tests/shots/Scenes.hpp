#pragma once
// The screenshot program's scenes. A scene builds widgets from fixture
// models and saves what a person would see as PNG files in the output
// folder. Each file of tests/shots/ registers its own scenes:
//
//   KORVEL_SCENE("menu-open") { ... saveWidget(widget, out, "menu-open"); }
//
// scripts/screenshots runs them all under Xvfb with CJK fonts.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace korvel::shots {

struct Scene {
  std::string name;
  std::function<void(const std::string &outDir)> run;
};

std::vector<Scene> &scenes();

struct Registration {
  Registration(const char *name, void (*run)(const std::string &outDir)) { scenes().push_back({name, run}); }
};

// Lays out and shows widget, lets the event loop settle, and saves it as
// outDir/name.png (QWidget::grab: the widget alone, without frame).
void saveWidget(QWidget &widget, const std::string &outDir, const std::string &name);

// Runs the event loop for a moment so pending layouts and paints are done.
void settle(int milliseconds = 100);

} // namespace korvel::shots

#define KORVEL_SCENE_CONCAT2(a, b) a##b
#define KORVEL_SCENE_CONCAT(a, b) KORVEL_SCENE_CONCAT2(a, b)
#define KORVEL_SCENE(name)                                                                                   \
  static void KORVEL_SCENE_CONCAT(scene_, __LINE__)(const std::string &outDir);                              \
  static const ::korvel::shots::Registration KORVEL_SCENE_CONCAT(registration_, __LINE__)(                   \
      name, &KORVEL_SCENE_CONCAT(scene_, __LINE__));                                                         \
  static void KORVEL_SCENE_CONCAT(scene_, __LINE__)([[maybe_unused]] const std::string &outDir)
