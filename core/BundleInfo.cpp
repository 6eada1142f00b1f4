/*
 * Finds the running executable and the bundle around it. runningExecutable reads the /proc link
 * and removes a kernel-added " (deleted)" suffix, and forExecutable walks three parent folders to
 * recognise X.app/Contents/MacOS. Inside a bundle, readInstallCLI then reads the install flag from
 * its Info.plist, treating every failure as false. main chains the first two.
 */
#include "core/BundleInfo.hpp"

#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/OutsideFile.hpp"
#include "core/Paths.hpp"
#include "core/PropertyList.hpp"

namespace korvel {

namespace {

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string readLink(const std::string &path) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (got < 0)
      return {};
    // A result that fills the buffer may be truncated, so the buffer doubles and the read repeats.
    // An unreadable link gives the empty string.
    if (static_cast<std::size_t>(got) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(got));
    buffer.resize(buffer.size() * 2);
  }
}

bool sameFile(const std::string &a, const std::string &b) {
  struct stat first {};
  struct stat second {};
  // Same device and inode means the same file. A path that cannot be stat'ed makes the answer
  // false.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

} // namespace

BundleInfo BundleInfo::main() { return forExecutable(runningExecutable()); }

std::string BundleInfo::runningExecutable(const std::string &procExeLink) {
  std::string path = readLink(procExeLink);
  const std::string deleted = " (deleted)";
  // A file really named so, still the one running, keeps its name.
  if (endsWith(path, deleted) && !sameFile(procExeLink, path))
    path.resize(path.size() - deleted.size());
  return path;
}

BundleInfo BundleInfo::forExecutable(const std::string &executablePath) {
  BundleInfo info;
  info.executablePath = executablePath;
  if (executablePath.empty())
    return info;
  const std::string macOS = Paths::parent(executablePath);
  const std::string contents = Paths::parent(macOS);
  const std::string app = Paths::parent(contents);
  // Example: "/x/K.app/Contents/MacOS/Korvel" gives macOS "/x/K.app/Contents/MacOS", contents
  // "/x/K.app/Contents" and app "/x/K.app".
  if (Paths::lastComponent(macOS) == "MacOS" && Paths::lastComponent(contents) == "Contents" &&
      endsWith(Paths::lastComponent(app), ".app")) {
    info.bundlePath = app;
    info.installCLI = readInstallCLI(Paths::join(contents, "Info.plist"));
  } else {
    // Without the bundle layout installCLI stays false and no Info.plist is read.
    info.bundlePath = macOS;
  }
  return info;
}

bool BundleInfo::readInstallCLI(const std::string &infoPlistPath) {
  PropertyList::Value root;
  try {
    root = PropertyList::parse(OutsideFile::read(infoPlistPath, PropertyList::maxFileBytes));
  } catch (const std::exception &) {
    return false;
  }
  // Only a dictionary at the root can hold the key. A parse yielding nothing also reads as false.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
    return false;
  plist_t value = plist_dict_get_item(root.get(), "KorvelInstallCLI");
  if (!value || plist_get_node_type(value) != PLIST_BOOLEAN)
    return false;
  uint8_t flag = 0;
  plist_get_bool_val(value, &flag);
  return flag != 0;
}

} // namespace korvel
