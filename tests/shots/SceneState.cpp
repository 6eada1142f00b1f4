/*
 * Makes a unique temporary folder per scene and points KORVEL_SUPPORT_DIR at its state subfolder.
 * The destructor restores or unsets the previous value and deletes the whole folder.
 */
#include "tests/shots/SceneState.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/PrivateState.hpp"

namespace korvel::shots {

SceneState::SceneState() {
  char folderTemplate[] = "/tmp/korvel-shots-XXXXXX";
  folder_ = mkdtemp(folderTemplate);
  dir = folder_ + "/state";
  if (const char *old = std::getenv("KORVEL_SUPPORT_DIR"))
    previous_ = old;
  setenv("KORVEL_SUPPORT_DIR", dir.c_str(), 1);
  PrivateState::prepareDirectory(dir);
}

SceneState::~SceneState() {
  if (previous_)
    setenv("KORVEL_SUPPORT_DIR", previous_->c_str(), 1);
  else
    unsetenv("KORVEL_SUPPORT_DIR");
  std::filesystem::remove_all(folder_);
}

} // namespace korvel::shots
