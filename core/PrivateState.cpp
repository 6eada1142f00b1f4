/*
 * Implements private state storage. Every folder and file is opened without following a final link
 * and is then checked on its descriptor by checkDescriptor: the owner must be the effective user,
 * the type and link count must match, and the mode is forced to the expected value. write checks
 * any existing target, writes a fresh O_EXCL temporary in the same folder and renames it over the
 * target through the folder descriptor, so a reader sees either the old file or the new one,
 * whole. withFileLockVoid runs a body while holding an exclusive flock, retrying until a deadline.
 * Failures surface as LeaseError, or as std::system_error for raw I/O errors.
 */
#include "core/PrivateState.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/Paths.hpp"

namespace korvel {

// The text is built once here, so what() only returns a stored string.
LeaseError::LeaseError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {
  text_ = kind_ == Kind::unreadable ? "予約のファイルを読めません: " + path_
                                    : std::string("予約のロックが取れません（ほかの処理が使用中）");
}

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileHandle::reset() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr std::uint16_t privateFolderMode = 0700;
constexpr std::uint16_t privateFileMode = 0600;

enum class Expected {
  folder,
  file, // a regular file with exactly one link
  // A state file opened by name. A writer may rename a new version over it
  // between our open and fstat, which leaves the opened file with no link at
  // all; it is still a whole old version, and no other name can reach it, so
  // that is no reason to refuse the read.
  stateFile,
};

// Owner, type and (for files) link count; then the mode, corrected in place.
bool checkDescriptor(int fd, Expected expected, std::optional<std::uint16_t> mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return false;
  if (st.st_uid != ::geteuid())
    return false;
  if (expected == Expected::folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return false;
  // file requires exactly one link, so no other name can alias it. stateFile allows zero links
  // (the file was renamed over) but not two or more. folder skips this check.
  if (expected == Expected::file ? st.st_nlink != 1 : (expected == Expected::stateFile && st.st_nlink > 1))
    return false;
  // A wrong mode is corrected, not refused; only a failing fchmod fails the check. The owner check
  // runs first, so only the user's own files are changed.
  if (mode && (st.st_mode & 07777) != *mode && ::fchmod(fd, *mode) != 0)
    return false;
  return true;
}

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

} // namespace

namespace PrivateState {

std::string newUUIDString() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // No entropy source: time, pid and a counter keep identifiers distinct
      // enough for history entries and for O_EXCL temporary names.
      static std::atomic<unsigned> counter{0};
      auto now = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
      unsigned long long mix = now ^ (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
      // The remaining bytes repeat the eight bytes of mix, low byte first.
      for (std::size_t i = filled; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(mix >> ((i % 8) * 8));
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  // Sets the version nibble to 4 and the two variant bits to 10, the marks of a random UUID.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hex digits, four dashes and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string stateDirectory() {
  if (const char *value = std::getenv("KORVEL_SUPPORT_DIR"); value && value[0] == '/')
    return value;
  return Paths::join(Paths::home(), "Library/Application Support/Korvel");
}

std::optional<FileHandle> openDirectory(const std::string &folder, std::optional<std::uint16_t> mode) {
  // The kernel follows a link named with a trailing "/" even under
  // O_NOFOLLOW, so the slashes go for the open; errors still name the folder
  // as it was given.
  std::string_view opened = folder;
  while (opened.size() > 1 && opened.back() == '/')
    opened.remove_suffix(1);
  // O_NOFOLLOW refuses a link as the folder itself, and O_DIRECTORY refuses anything that is not a
  // folder. Any error other than ENOENT becomes LeaseError.
  int fd = ::open(std::string(opened).c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw LeaseError::unreadable(folder);
  }
  FileHandle handle(fd);
  if (!checkDescriptor(fd, Expected::folder, mode))
    throw LeaseError::unreadable(folder);
  return handle;
}

std::optional<FileHandle> openFile(const std::string &file, int folderFd, std::optional<std::uint16_t> mode) {
  std::string name = Paths::lastComponent(file);
  // The name is opened relative to the folder descriptor that was already checked, so swapping the
  // folder afterwards does not redirect this open. O_NONBLOCK keeps a FIFO from hanging the open,
  // and the type check then refuses it.
  int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw LeaseError::unreadable(file);
  }
  FileHandle handle(fd);
  if (!checkDescriptor(fd, Expected::stateFile, mode))
    throw LeaseError::unreadable(file);
  return handle;
}

void prepareDirectory(const std::string &folder) {
  std::filesystem::create_directories(Paths::parent(folder)); // throws filesystem_error
  // EEXIST is accepted here. openDirectory then refuses an existing link or non-folder and sets a
  // wrong mode to 0700.
  if (::mkdir(folder.c_str(), privateFolderMode) != 0 && errno != EEXIST)
    throw LeaseError::unreadable(folder);
  if (!openDirectory(folder, privateFolderMode))
    throw LeaseError::unreadable(folder);
}

std::optional<std::string> read(const std::string &file, bool enforcePrivatePermissions) {
  // Without enforcePrivatePermissions the owner, type and link checks still apply; only the mode
  // correction is skipped.
  auto folder = openDirectory(Paths::parent(file), enforcePrivatePermissions
                                                       ? std::optional<std::uint16_t>(privateFolderMode)
                                                       : std::nullopt);
  if (!folder)
    return std::nullopt;
  auto handle =
      openFile(file, folder->fd(),
               enforcePrivatePermissions ? std::optional<std::uint16_t>(privateFileMode) : std::nullopt);
  if (!handle)
    return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(handle->fd(), buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      throwErrno(errno);
    }
  }
  return bytes;
}

void write(const std::string &bytes, const std::string &file) {
  auto folder = openDirectory(Paths::parent(file), privateFolderMode);
  if (!folder)
    throw LeaseError::unreadable(file);
  // An existing target must itself pass the private-file checks.
  openFile(file, folder->fd(), privateFileMode);

  // O_EXCL refuses a name that already exists, and the UUID makes such a clash unlikely.
  const std::string temporary = ".state-" + newUUIDString();
  int fd = ::openat(folder->fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    privateFileMode);
  if (fd < 0)
    throw LeaseError::unreadable(file);
  FileHandle handle(fd);
  // From here on every exit removes the temporary name.
  struct RemoveTemporary {
    int folderFd;
    const std::string &name;
    // After a successful rename the temporary name no longer exists, so this unlink simply fails.
    // On any earlier throw it removes the partial file.
    ~RemoveTemporary() { ::unlinkat(folderFd, name.c_str(), 0); }
  } cleanup{folder->fd(), temporary};

  // Forces 0600 on the descriptor, whatever the umask left of the create mode.
  if (!checkDescriptor(handle.fd(), Expected::file, privateFileMode))
    throw LeaseError::unreadable(file);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(handle.fd(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throwErrno(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  // Releasing the descriptor first keeps the handle from closing it a second time. A close error
  // is thrown before the rename can replace the target.
  int closing = handle.release();
  if (::close(closing) != 0)
    throwErrno(errno);
  std::string target = Paths::lastComponent(file);
  if (::renameat(folder->fd(), temporary.c_str(), folder->fd(), target.c_str()) != 0)
    throw LeaseError::unreadable(file);
}

} // namespace PrivateState

void withFileLockVoid(const std::string &lockFile, double timeout, bool privateState,
                      const std::function<void()> &body) {
  // Creates the lock file when it is missing and never follows a link. O_NONBLOCK keeps a FIFO
  // from blocking, and checkDescriptor then refuses it.
  int fd = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                  privateState ? 0600 : 0644);
  if (fd < 0)
    throw LeaseError::unreadable(lockFile);
  FileHandle handle(fd);
  // Only private locks have their mode forced to 0600. Every lock file must still be a single-link
  // regular file owned by this user.
  if (!checkDescriptor(fd, Expected::file, privateState ? std::optional<std::uint16_t>(0600) : std::nullopt))
    throw LeaseError::unreadable(lockFile);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  // Tries without blocking and sleeps 50 ms between tries. Example: a timeout of 10 gives about
  // 200 tries. EINTR also leads to a retry.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= deadline)
      throw LeaseError::lockTimeout();
    ::usleep(50000);
  }
  // Unlocks on any exit from body, including an exception. It is destroyed before the handle
  // declared above, so the lock is released before the descriptor is closed.
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  } unlock{fd};
  body();
}

} // namespace korvel
