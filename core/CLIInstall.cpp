/*
 * Installs the "device-lease" command link in the state directory and repoints a login agent that
 * still launches a former app, using file-system calls only. prepare standardizes the executable
 * path, checks its volume and that it is a runnable file, then takes the directory's lock and
 * compares any existing link's text with it. A matching link is kept, a link to a former
 * executable is swapped through a temporary link and a rename, an empty slot gets a new link, and
 * anything else is refused. updateLoginAgent reads the property list, leaves every shape but one
 * exact argument pattern alone, and atomically rewrites only the third argument.
 */
#include "core/CLIInstall.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

#include "core/AtomicFile.hpp"
#include "core/LeaseHistory.hpp"
#include "core/OutsideFile.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/PropertyList.hpp"

namespace korvel::CLIInstall {

namespace {

// The entry name inside the state directory; replaceLink renames onto it and prepare reads and
// checks it.
constexpr const char *linkName = "device-lease";

[[noreturn]] void throwErrno(int error) {
  // An errno of 0 is reported as EIO, so the thrown error never reads as success.
  throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// The destination text of the link at folderFd/name; absent when there is no
// link there or it cannot be read.
std::optional<std::string> linkDestination(int folderFd, const char *name) {
  // readlinkat does not add a terminator and silently truncates, so a result that fills the buffer
  // may be cut off. Example: a 300-byte destination returns 256, the buffer grows to 512, the
  // second call returns 300, and the buffer is trimmed to 300.
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t got = ::readlinkat(folderFd, name, buffer.data(), buffer.size());
    // Any failure gives nullopt, whether nothing is there or the entry is not a link; prepare
    // tells these cases apart with fstatat.
    if (got < 0)
      return std::nullopt;
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void replaceLink(int folderFd, const std::string &exe) {
  // The temporary link sits in the same directory, so the rename below swaps it in in one step and
  // device-lease never goes missing.
  const std::string temporary = ".device-lease-" + LeaseHistory::newIdentifier();
  if (::symlinkat(exe.c_str(), folderFd, temporary.c_str()) != 0)
    throwErrno(errno);
  // errno is captured here because the unlinkat below may overwrite it.
  int renameError = ::renameat(folderFd, temporary.c_str(), folderFd, linkName) == 0 ? 0 : errno;
  // After a successful rename the name is gone and this fails harmlessly.
  ::unlinkat(folderFd, temporary.c_str(), 0);
  if (renameError != 0)
    throwErrno(renameError);
}

// plist_get_string_val hands back an allocated copy, which is freed after the comparison; a null
// or non-string node is false.
bool isString(plist_t node, const char *expected) {
  if (!node || plist_get_node_type(node) != PLIST_STRING)
    return false;
  char *value = nullptr;
  plist_get_string_val(node, &value);
  bool same = value && std::string(value) == expected;
  std::free(value);
  return same;
}

} // namespace

const char *Failure::what() const noexcept {
  switch (kind_) {
  case Kind::readOnlyVolume:
    return "アプリを Applications フォルダへコピーして開くと、予約コマンドが使えます。";
  case Kind::invalidInstallLocation:
    return "Pallimo.app を Applications フォルダへコピーして開いてください。";
  case Kind::missingExecutable:
    return "アプリの予約コマンドが見つかりません。";
  case Kind::occupiedLink:
    return "既存の device-lease を確認してください。ファイルは上書きしていません。";
  }
  // Reached only for a value outside the four kinds.
  return "";
}

InvalidPropertyList::InvalidPropertyList(const std::string &path)
    : std::runtime_error("LaunchAgent のファイルを読めません: " + path), path_(path) {}

// Works on text alone. Example: "/a/./b//../c/" drops "", "." and the trailing "", and ".." pops
// "b", giving "/a/c"; "" gives ".".
std::string standardizedPath(const std::string &path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The <= lets the last component, which has no following "/", be read; start then passes the end
  // and the loop stops.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos)
      end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // ".." cancels a real component; at the root of an absolute path it is dropped ("/.." gives
      // "/"), and in a relative path it stacks ("../../x" stays).
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

bool isExecutableFile(const std::string &path) {
  struct stat st {};
  // stat follows links, and access checks execute permission for this process.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool volumeIsReadOnly(const std::string &path) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0)
    throwErrno(errno);
  return (volume.f_flag & ST_RDONLY) != 0;
}

void prepare(const std::string &executable, const std::string &directory,
             const std::vector<std::string> &previousExecutables, const VolumeCheck &isReadOnlyVolume) {
  // exe and each previous path are standardized, but a link's destination is compared as
  // readlinkat returns it, so a link spelled "/x//y" matches neither.
  const std::string exe = standardizedPath(executable);
  // The volume check runs first, so an app on a read-only volume gets readOnlyVolume before the
  // executable test.
  if (isReadOnlyVolume(exe))
    throw Failure::readOnlyVolume();
  if (!isExecutableFile(exe))
    throw Failure::missingExecutable();
  // The directory must exist before the lock, because the lock file lives inside it.
  PrivateState::prepareDirectory(directory);

  withFileLock(Paths::join(directory, "lock"), lockWaitSeconds, true, [&] {
    auto folder = PrivateState::openDirectory(directory, 0700);
    if (!folder)
      throw LeaseError::unreadable(directory);
    const int fd = folder->fd();

    if (auto destination = linkDestination(fd, linkName)) {
      if (*destination == exe)
        return;
      bool former = std::any_of(
          previousExecutables.begin(), previousExecutables.end(),
          [&](const std::string &previous) { return standardizedPath(previous) == *destination; });
      if (!former)
        throw Failure::occupiedLink();
      replaceLink(fd, exe);
      return;
    }
    // No readable link: a file, a folder or anything else keeps its place.
    struct stat st {};
    // Success means something other than a readable link is there, and any error besides ENOENT is
    // refused too, so only a confirmed absence reaches symlinkat.
    if (::fstatat(fd, linkName, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      throw Failure::occupiedLink();
    if (::symlinkat(exe.c_str(), fd, linkName) != 0)
      throwErrno(errno);
  });
}

void updateLoginAgent(const std::string &at, const std::vector<std::string> &legacyApps,
                      const std::string &app) {
  struct stat st {};
  // Any stat failure, not only a missing file, returns without error.
  if (::stat(at.c_str(), &st) != 0)
    return;
  PropertyList::Value root = PropertyList::parse(OutsideFile::read(at, PropertyList::maxFileBytes));
  // An unparseable file throws; a well-formed plist of the wrong shape returns below without
  // writing.
  if (!root)
    throw InvalidPropertyList(at);
  if (plist_get_node_type(root.get()) != PLIST_DICT)
    return;
  plist_t arguments = plist_dict_get_item(root.get(), "ProgramArguments");
  if (!arguments || plist_get_node_type(arguments) != PLIST_ARRAY || plist_array_get_size(arguments) != 3)
    return;
  for (uint32_t i = 0; i < 3; ++i)
    if (plist_get_node_type(plist_array_get_item(arguments, i)) != PLIST_STRING)
      return;
  if (!isString(plist_array_get_item(arguments, 0), "/usr/bin/open"))
    return;
  if (!isString(plist_array_get_item(arguments, 1), "-a") &&
      !isString(plist_array_get_item(arguments, 1), "-g"))
    return;
  plist_t target = plist_array_get_item(arguments, 2);
  // Matched byte for byte against legacyApps, with no standardizing; anything else leaves the file
  // untouched.
  bool legacy = std::any_of(legacyApps.begin(), legacyApps.end(), [&](const std::string &legacyApp) {
    return isString(target, legacyApp.c_str());
  });
  if (!legacy)
    return;
  // The argument array is edited in place inside root, so every other key and argument goes back
  // out unchanged.
  plist_array_set_item(arguments, plist_new_string(standardizedPath(app).c_str()), 2);
  AtomicFile::replace(at, PropertyList::toXML(root.get()));
}

} // namespace korvel::CLIInstall
