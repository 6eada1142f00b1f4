/*
 * Reads and changes the per-platform slot lease files shared with Ombra: each platform has a
 * folder under the common git directory holding a lock file and owners.json, a JSON object mapping
 * slot keys to owner paths. withLeases is the one way in: under the folder's lock it reads the
 * map, drops entries whose owner folder is gone, runs the caller's body and atomically replaces
 * the file only if the map changed. leases, free and stopIfUnchanged all locate a slot through
 * slotEntry, so what is listed as held is what they free or stop.
 */
#include "core/Leases.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/Config.hpp"
#include "core/Json.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"

namespace korvel {

std::string_view rawValue(Platform platform) {
  switch (platform) {
  case Platform::ios:
    return "ios";
  case Platform::duo:
    return "duo";
  case Platform::ipad:
    return "ipad";
  case Platform::android:
    return "android";
  }
  return "ios";
}

std::optional<Platform> platformFromRaw(std::string_view raw) {
  for (auto platform : Platforms::allCases)
    if (rawValue(platform) == raw)
      return platform;
  return std::nullopt;
}

DeviceKind kind(Platform platform) {
  return platform == Platform::android ? DeviceKind::android : DeviceKind::ios;
}

std::string_view title(Platform platform) {
  switch (platform) {
  case Platform::ios:
    return "iPhone（Ombra UI）";
  case Platform::duo:
    return "iPhone Duo（Ombra Duo）";
  case Platform::ipad:
    return "iPad（Ombra iPad）";
  case Platform::android:
    return "Android（Pixel_9）";
  }
  return "";
}

std::string deviceName(Platform platform, int slot) {
  const std::string n = std::to_string(slot);
  switch (platform) {
  case Platform::ios:
    return "Ombra UI " + n;
  case Platform::duo:
    return "Ombra Duo " + n;
  case Platform::ipad:
    return "Ombra iPad " + n;
  case Platform::android:
    // Android slot 1 has no suffix: slot 1 is "Pixel_9", slot 3 "Pixel_9_3"; other platforms
    // always append the number, as in "Ombra UI 3".
    return slot == 1 ? "Pixel_9" : "Pixel_9_" + n;
  }
  return "";
}

std::optional<int> slot(Platform platform, std::string_view name) {
  // Only slots 1 through 9 are recognised, so "Ombra UI 10" and "Pixel_9_1" give no slot.
  for (int n = 1; n <= 9; ++n)
    if (deviceName(platform, n) == name)
      return n;
  return std::nullopt;
}

namespace {

constexpr const char *ownersFile = "owners.json";

// A key that reads as a decimal integer: an optional sign and digits, nothing
// else. Values that do not fit are not slot numbers.
std::optional<long> slotNumber(std::string_view key) {
  std::string_view digits = key;
  bool negative = false;
  // One leading sign is allowed: "+3" and "03" read as 3, "-2" as -2, while "", "+" and " 3" are
  // not numbers.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty())
    return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9')
      return std::nullopt;
  long value = 0;
  // A value beyond long's range makes from_chars report an error, so the key is not a slot rather
  // than wrapping.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return negative ? -value : value;
}

// The key that holds a slot's lease. Ombra writes "3", but a hand-edited
// "03" or "+3" reads as slot 3 too; reading and freeing must agree on which
// entry stands for the slot, or a lease shown as held could never be freed or
// stopped. The plain decimal key wins, else the first key in sorted order.
template <typename Map> auto slotEntry(Map &map, long slot) {
  // With keys "03" and "+3" and no "3", "+3" is chosen because '+' sorts before '0'.
  if (auto exact = map.find(std::to_string(slot)); exact != map.end())
    return exact;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (slotNumber(it->first) == slot)
      return it;
  return map.end();
}

// Ombra's files are written with an ordinary atomic replace: a temporary in
// the same folder, default mode, renamed over the target.
void replaceOwners(const std::string &folder, const std::string &bytes) {
  auto dir = PrivateState::openDirectory(folder, std::nullopt);
  if (!dir)
    throw std::system_error(ENOENT, std::generic_category(), folder);
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temporary;
  int fd = -1;
  // Only a name collision (EEXIST) leads to another of the 16 tries; any other open error stops at
  // once. O_NOFOLLOW fails the open on a symbolic link, and the 0666 mode is reduced by the umask.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    temporary = std::string(".owners.json.") + suffix;
    fd = ::openat(dir->fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), Paths::join(folder, temporary));
  FileHandle file(fd);
  // Once the temporary exists, every failure removes it before throwing; the error names
  // owners.json.
  auto fail = [&](int error) {
    file.reset();
    ::unlinkat(dir->fd(), temporary.c_str(), 0);
    throw std::system_error(error, std::generic_category(), Paths::join(folder, ownersFile));
  };
  std::string_view rest = bytes;
  // write may store fewer bytes than asked, so the loop resumes where it stopped and retries after
  // EINTR.
  while (!rest.empty()) {
    ssize_t written = ::write(file.fd(), rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      fail(errno);
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  // The descriptor leaves the handle before close so it is closed once, and a failed close counts
  // as a failed write.
  if (::close(file.release()) != 0)
    fail(errno);
  // renameat within one directory replaces owners.json in one step, so readers see the old or the
  // new file whole.
  if (::renameat(dir->fd(), temporary.c_str(), dir->fd(), ownersFile) != 0)
    fail(errno);
}

} // namespace

std::string LeaseStore::leaseFolder(Platform platform) const {
  return Paths::join(commonDir_, "ombra-" + std::string(rawValue(platform)) + "-leases");
}

void LeaseStore::withLeases(Platform platform, bool create, const std::function<void(Map &)> &body) const {
  const std::string folder = leaseFolder(platform);
  if (create)
    std::filesystem::create_directories(folder);

  struct stat status {};
  // lstat checks the folder itself: a symbolic link, a non-directory or a folder of another user
  // is unreadable.
  if (::lstat(folder.c_str(), &status) != 0) {
    // Without create a missing folder means no leases: the body runs on an empty map without a
    // lock, and its changes are discarded.
    if (!create && errno == ENOENT) {
      Map empty;
      body(empty);
      return;
    }
    throw LeaseError::unreadable(folder);
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
    throw LeaseError::unreadable(folder);

  withFileLock(Paths::join(folder, "lock"), lockWaitSeconds, false, [&] {
    const std::string file = Paths::join(folder, ownersFile);
    Map asRead;
    auto bytes = PrivateState::read(file, false);
    // An absent or empty owners.json is an empty map; otherwise any non-object or non-string value
    // fails the whole read.
    if (bytes && !bytes->empty()) {
      auto value = Json::parse(*bytes);
      if (!value || !value->is_object())
        throw LeaseError::unreadable(file);
      for (auto &[key, owner] : value->items()) {
        if (!owner.is_string())
          throw LeaseError::unreadable(file);
        asRead.emplace(key, owner.get<std::string>());
      }
    }
    Map map = asRead;
    // Pruning happens before the body and counts as a change below, so vanished owners are removed
    // from the file even when the body changes nothing.
    std::erase_if(map, [](const auto &entry) { return ownerFolderIsGone(entry.second); });
    body(map);
    if (map == asRead)
      return;
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[key, owner] : map)
      object[key] = owner;
    replaceOwners(folder, Json::write(object, Json::Style::compact));
  });
}

std::map<int, std::string> LeaseStore::leases(Platform platform) const {
  Map map;
  withLeases(platform, false, [&](Map &current) { map = current; });
  std::map<int, std::string> result;
  for (const auto &[key, owner] : map) {
    auto number = slotNumber(key);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
      continue;
    // When several keys read as one slot, only slotEntry's pick is reported: with "3" and "03",
    // slot 3 shows the owner under "3".
    if (slotEntry(map, *number)->first == key)
      result[static_cast<int>(*number)] = owner;
  }
  return result;
}

FreeResult LeaseStore::free(Platform platform, int slot, const std::string &expectedOwner) const {
  std::optional<FreeResult> result;
  withLeases(platform, false, [&](Map &map) {
    auto entry = slotEntry(map, slot);
    // No entry reports changed with no owner; another owner is reported as changed with that
    // owner, and the entry stays.
    if (entry == map.end()) {
      result = FreeResult::changed(std::nullopt);
    } else if (entry->second == expectedOwner) {
      map.erase(entry);
      result = FreeResult::freed();
    } else {
      result = FreeResult::changed(entry->second);
    }
  });
  return *result;
}

bool LeaseStore::stopIfUnchanged(Platform platform, int slot, const std::optional<std::string> &expectedOwner,
                                 bool release, const std::function<bool()> &stop) const {
  bool stopped = false;
  // create is true, so the folder is made if missing and the check and stop run under its lock.
  withLeases(platform, true, [&](Map &map) {
    auto entry = slotEntry(map, slot);
    // Unchanged means the current owner equals expectedOwner; an absent entry matches only an
    // absent expectation.
    const bool unchanged =
        entry == map.end() ? !expectedOwner : expectedOwner && entry->second == *expectedOwner;
    // stop runs only for an unchanged lease, and a false result leaves the map as it is and
    // reports not stopped.
    if (!unchanged || !stop())
      return;
    if (release && entry != map.end())
      map.erase(entry);
    stopped = true;
  });
  return stopped;
}

namespace Config {

std::optional<LeaseStore> ombraStore(const std::string &directory) {
  std::string candidate;
  // A set OMBRA_GIT_COMMON_DIR wins over the configuration even when empty, which then gives no
  // store.
  if (const char *value = std::getenv("OMBRA_GIT_COMMON_DIR")) {
    candidate = value;
  } else {
    try {
      auto config = read(directory);
      auto it = config.find("ombraGitCommonDir");
      if (it == config.end() || !it->is_string())
        return std::nullopt;
      candidate = it->get<std::string>();
    } catch (...) {
      return std::nullopt;
    }
  }
  if (candidate.empty() || candidate.front() != '/')
    return std::nullopt;
  return LeaseStore(candidate);
}

} // namespace Config
} // namespace korvel
