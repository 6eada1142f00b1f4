#pragma once
// Scheduler on the Qt event loop: QTimer for the repeating timer and
// QFileSystemWatcher (inotify) for the directory watcher.
#include "app/Platform.hpp"

namespace korvel::qt {

class EventScheduler : public app::Scheduler {
public:
  std::unique_ptr<app::Timer> repeatEvery(std::chrono::milliseconds interval,
                                          std::function<void()> tick) override;
  std::unique_ptr<app::DirectoryWatch> watchDirectory(const std::string &path,
                                                      std::function<void()> changed) override;
};

} // namespace korvel::qt
