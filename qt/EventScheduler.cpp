#include "qt/EventScheduler.hpp"

#include <sys/stat.h>

#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

namespace korvel::qt {

namespace {

struct RepeatingTimer : app::Timer {
  QTimer timer;
};

struct Watch : app::DirectoryWatch {
  QFileSystemWatcher watcher;
};

} // namespace

std::unique_ptr<app::Timer> EventScheduler::repeatEvery(std::chrono::milliseconds interval,
                                                        std::function<void()> tick) {
  auto result = std::make_unique<RepeatingTimer>();
  result->timer.setTimerType(Qt::CoarseTimer);
  QObject::connect(&result->timer, &QTimer::timeout, &result->timer, std::move(tick));
  result->timer.start(interval);
  return result;
}

std::unique_ptr<app::DirectoryWatch> EventScheduler::watchDirectory(const std::string &path,
                                                                    std::function<void()> changed) {
  // QFileSystemWatcher would watch a plain file as well; only folders are asked for.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return nullptr;
  auto result = std::make_unique<Watch>();
  if (!result->watcher.addPath(QString::fromStdString(path)))
    return nullptr;
  QObject::connect(&result->watcher, &QFileSystemWatcher::directoryChanged, &result->watcher,
                   [changed = std::move(changed)](const QString &) { changed(); });
  return result;
}

} // namespace korvel::qt
