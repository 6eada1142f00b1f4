#include "qt/EventScheduler.hpp"

#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include <QFileSystemWatcher>
#include <QString>
#include <QTimer>

namespace korvel::qt {

namespace {

struct RepeatingTimer : app::Timer {
  QTimer timer;
};

// QFileSystemWatcher would watch a plain file as well; only folders are asked for.
std::optional<struct stat> folderAt(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::nullopt;
  return info;
}

// The folder at path and what it calls changed for. inotify follows the
// folder, not its path: a folder removed loses its watch, one renamed away
// takes it along, and a folder made again at the path is never watched. So
// the nearest existing folder above it is watched too, and each event there
// or on the folder arms the folder again when one exists at its path. Both
// the folder leaving its path and coming back count as a change.
class Watch : public app::DirectoryWatch {
public:
  Watch(std::string path, std::function<void()> changed)
      : path_(std::move(path)), qpath_(QString::fromStdString(path_)), changed_(std::move(changed)) {}

  // False when the folder cannot be watched now.
  bool start() {
    if (!armFolder())
      return false;
    watchLookout();
    QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &watcher_,
                     [this](const QString &which) { onEvent(which); });
    return true;
  }

private:
  void onEvent(const QString &which) {
    bool report = which == qpath_;
    if (armed_ && !stillArmed()) {
      // A folder renamed away keeps its watch; its events are not ours.
      if (watcher_.directories().contains(qpath_))
        watcher_.removePath(qpath_);
      armed_.reset();
      report = true; // what the folder held is gone from its path
    }
    if (!armed_ && armFolder())
      report = true; // the folder made again may already hold files
    watchLookout();
    if (report)
      changed_();
  }

  bool stillArmed() const {
    if (!watcher_.directories().contains(qpath_))
      return false;
    auto now = folderAt(path_);
    return now && now->st_dev == armed_->st_dev && now->st_ino == armed_->st_ino;
  }

  bool armFolder() {
    auto now = folderAt(path_);
    if (!now || !watcher_.addPath(qpath_))
      return false;
    armed_ = now;
    return true;
  }

  // Watches the nearest existing folder above the watched one, to see it
  // come back.
  void watchLookout() {
    std::filesystem::path above = std::filesystem::path(path_).lexically_normal();
    if (!above.has_filename())
      above = above.parent_path(); // a trailing slash
    do {
      const std::filesystem::path next = above.parent_path();
      if (next == above || next.empty())
        break;
      above = next;
    } while (!folderAt(above.string()));
    const QString lookout = QString::fromStdString(above.string());
    if (lookout == lookout_ && watcher_.directories().contains(lookout))
      return;
    if (!lookout_.isEmpty() && lookout_ != qpath_)
      watcher_.removePath(lookout_);
    lookout_ = lookout;
    if (lookout_ != qpath_ && folderAt(above.string()))
      watcher_.addPath(lookout_);
  }

  std::string path_;
  QString qpath_;
  std::function<void()> changed_;
  QFileSystemWatcher watcher_;
  std::optional<struct stat> armed_; // the folder watched, while one is
  QString lookout_;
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
  auto result = std::make_unique<Watch>(path, std::move(changed));
  if (!result->start())
    return nullptr;
  return result;
}

} // namespace korvel::qt
