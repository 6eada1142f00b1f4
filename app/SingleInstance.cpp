#include "app/SingleInstance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::app {

namespace {

constexpr const char *lockName = "korvel-desktop.lock";

// A real folder (not a link), owned by us, that nobody else may enter.
bool isPrivateFolder(const std::string &path) {
  struct stat info {};
  if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &info) != 0)
    return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

std::string describe(const std::string &what, int error) { return what + ": " + std::strerror(error); }

} // namespace

std::string SingleInstance::lockFolder() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && isPrivateFolder(runtime))
    return runtime;
  const char *temporary = std::getenv("TMPDIR");
  const std::string base = temporary && temporary[0] == '/' ? temporary : "/tmp";
  const std::string folder = base + "/korvel-" + std::to_string(::geteuid());
  // An existing entry is checked, never trusted or changed: someone else's
  // folder or a link there leaves the guard unavailable rather than shared.
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

SingleInstance::SingleInstance(const std::string &folder) {
  if (!isPrivateFolder(folder)) {
    reason_ = folder + " is not a private folder of this user";
    return;
  }
  const std::string path = folder + "/" + lockName;
  descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (descriptor_ < 0) {
    reason_ = describe(path, errno);
    return;
  }
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    reason_ = path + " is not a regular file of this user";
    return;
  }
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
    outcome_ = Outcome::acquired;
    return;
  }
  if (errno == EWOULDBLOCK)
    outcome_ = Outcome::heldElsewhere;
  else
    reason_ = describe(path, errno);
}

SingleInstance::~SingleInstance() {
  if (descriptor_ >= 0)
    ::close(descriptor_);
}

} // namespace korvel::app
