#pragma once
// A private state directory for one scene, named by KORVEL_SUPPORT_DIR while
// the scene runs; removed with the previous environment restored after.
#include <optional>
#include <string>

namespace korvel::shots {

class SceneState {
public:
  SceneState();
  ~SceneState();
  SceneState(const SceneState &) = delete;
  SceneState &operator=(const SceneState &) = delete;

  std::string dir;

private:
  std::string folder_;
  std::optional<std::string> previous_;
};

} // namespace korvel::shots
