#pragma once
// The sibling project Ombra's slot leases: one "ombra-<platform>-leases"
// folder per slot family in Ombra's git common directory, each with an
// "owners.json" (slot number -> worktree path) and a "lock". The files are
// Ombra's; we read them under its lock, prune leases whose worktree is gone,
// and free or stop a slot only while it is still what the user saw.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/DeviceKinds.hpp"
#include "core/SharedLeases.hpp"

namespace korvel {

enum class Platform { ios, duo, ipad, android };

namespace Platforms {
// The order the menu and the snapshot iterate.
inline constexpr std::array<Platform, 4> allCases = {Platform::ios, Platform::duo, Platform::ipad,
                                                     Platform::android};
} // namespace Platforms

std::string_view rawValue(Platform platform);
// Exactly "ios", "duo", "ipad" or "android".
std::optional<Platform> platformFromRaw(std::string_view raw);
DeviceKind kind(Platform platform);
// For example "iPhone（Ombra UI）".
std::string_view title(Platform platform);
// The device name of slot n: "Ombra UI 3", "Pixel_9" (n = 1), "Pixel_9_4".
std::string deviceName(Platform platform, int slot);
// The slot 1...9 whose device name is exactly name.
std::optional<int> slot(Platform platform, std::string_view deviceName);

class LeaseStore {
public:
  explicit LeaseStore(std::string commonDir) : commonDir_(std::move(commonDir)) {}

  const std::string &commonDir() const { return commonDir_; }
  // commonDir + "ombra-<platform>-leases".
  std::string leaseFolder(Platform platform) const;

  // Slot number -> owner path. Keys that are not decimal integers are
  // skipped. Takes the lock; may rewrite owners.json to drop leases whose
  // worktree folder is gone. Throws LeaseError or std::system_error.
  std::map<int, std::string> leases(Platform platform) const;

  // Removes the slot's lease only when its owner is still expectedOwner.
  FreeResult free(Platform platform, int slot, const std::string &expectedOwner) const;

  // Runs stop while the lock is held, only when the slot is as the caller saw
  // it (no lease and no expectedOwner, or a lease of expectedOwner). On a
  // successful stop the lease is removed when release is set. stop must not
  // take this family's lock.
  bool stopIfUnchanged(Platform platform, int slot, const std::optional<std::string> &expectedOwner,
                       bool release, const std::function<bool()> &stop) const;

  bool operator==(const LeaseStore &) const = default;

private:
  using Map = std::map<std::string, std::string>;
  void withLeases(Platform platform, bool create, const std::function<void(Map &)> &body) const;

  std::string commonDir_;
};

namespace Config {
// Ombra's store: OMBRA_GIT_COMMON_DIR when the variable is set at all (even
// empty), else "ombraGitCommonDir" of directory's config.json; absent unless
// the value is an absolute path. The folder itself is not checked.
std::optional<LeaseStore> ombraStore(const std::string &directory);
} // namespace Config

} // namespace korvel
