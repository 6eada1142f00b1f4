#pragma once
// The storage floor: where state lives, how private state files are read and
// atomically replaced, and the advisory lock that serialises every
// read-modify-write across threads and processes.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace korvel {

class LeaseError : public std::exception {
public:
  enum class Kind { unreadable, lockTimeout };

  static LeaseError unreadable(std::string path) { return LeaseError(Kind::unreadable, std::move(path)); }
  static LeaseError lockTimeout() { return LeaseError(Kind::lockTimeout, {}); }

  Kind kind() const { return kind_; }
  // The path of the refused folder or file; empty for lockTimeout.
  const std::string &path() const { return path_; }
  // The Japanese user-facing text.
  const char *what() const noexcept override { return text_.c_str(); }

  bool operator==(const LeaseError &other) const {
    return kind_ == other.kind_ && (kind_ == Kind::lockTimeout || path_ == other.path_);
  }

private:
  LeaseError(Kind kind, std::string path);
  Kind kind_;
  std::string path_;
  std::string text_;
};

// Owns a file descriptor and closes it when released.
class FileHandle {
public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle &operator=(FileHandle &&other) noexcept;
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  ~FileHandle() { reset(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();

private:
  int fd_ = -1;
};

namespace PrivateState {

// The state directory, read afresh from the environment at every call:
// KORVEL_SUPPORT_DIR verbatim when it starts with "/", else
// ~/Library/Application Support/Korvel.
std::string stateDirectory();

// A new random (version 4) UUID in its upper-case string form.
std::string newUUIDString();

// Creates the parents (default modes) and the folder itself (0700), then
// checks it is a private folder. Throws LeaseError or std::system_error.
void prepareDirectory(const std::string &folder);

// Whole contents of a state file; absent when the folder or file is missing.
// An empty file gives an empty string.
std::optional<std::string> read(const std::string &file, bool enforcePrivatePermissions);

// Atomically replaces the file through a ".state-<UUID>" temporary and rename.
void write(const std::string &bytes, const std::string &file);

// Lower-level pieces, exposed for the installer and tests.
std::optional<FileHandle> openDirectory(const std::string &folder, std::optional<std::uint16_t> mode);
std::optional<FileHandle> openFile(const std::string &file, int folderFd, std::optional<std::uint16_t> mode);

} // namespace PrivateState

// Runs body while holding an exclusive flock on lockFile, polling every 50 ms
// until timeout seconds have passed. Throws LeaseError::lockTimeout() or
// LeaseError::unreadable(lockFile); body's exceptions pass through after the
// lock is released.
void withFileLockVoid(const std::string &lockFile, double timeout, bool privateState,
                      const std::function<void()> &body);

template <typename Body>
auto withFileLock(const std::string &lockFile, double timeout, bool privateState, Body &&body)
    -> std::invoke_result_t<Body> {
  using Result = std::invoke_result_t<Body>;
  if constexpr (std::is_void_v<Result>) {
    withFileLockVoid(lockFile, timeout, privateState, std::forward<Body>(body));
  } else {
    std::optional<Result> result;
    withFileLockVoid(lockFile, timeout, privateState, [&] { result.emplace(body()); });
    return std::move(*result);
  }
}

// Every caller in the system waits this long for a lock.
inline constexpr double lockWaitSeconds = 10.0;

} // namespace korvel
