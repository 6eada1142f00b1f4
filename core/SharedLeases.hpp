#pragma once
// The system's own lease store: leases.json in the state directory, shared by
// the menu-bar application and every device-lease process. Every operation is
// one locked pass: prepare the folder, lock, read, housekeeping (legacy iPhone
// move, expiry of leases whose worktree folder is gone), the operation's
// change, write only when the map changed, then the lease history.
//
// Times are double Unix seconds throughout (since 1970), the form leases.json
// stores, so a lease read and written back keeps exactly its start time.
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/DeviceKinds.hpp"
#include "core/LeaseHistory.hpp"

namespace korvel {

// Whether a lease owner's worktree folder no longer exists: stat (following
// links) fails with ENOENT or ENOTDIR, or names something that is not a
// directory. Any other failure (permission) keeps the lease.
bool ownerFolderIsGone(const std::string &path);

// The result of freeing a lease only when its owner is still the one the
// caller saw.
class FreeResult {
public:
  enum class Kind { changed, freed };

  // Nothing freed: the owner found instead, or absent when there is no lease.
  static FreeResult changed(std::optional<std::string> owner) {
    return FreeResult(Kind::changed, std::move(owner));
  }
  static FreeResult freed() { return FreeResult(Kind::freed, std::nullopt); }

  Kind kind() const { return kind_; }
  // The payload of changed; always absent for freed.
  const std::optional<std::string> &owner() const { return owner_; }

  bool operator==(const FreeResult &) const = default;

private:
  FreeResult(Kind kind, std::optional<std::string> owner) : kind_(kind), owner_(std::move(owner)) {}
  Kind kind_;
  std::optional<std::string> owner_;
};

class SharedLeaseStore {
public:
  struct Lease {
    // Absolute path of the owner's worktree folder.
    std::string owner;
    // Unix seconds when the lease began.
    double since = 0;

    bool operator==(const Lease &) const = default;
  };

  // Lease key ("ios:NAME" / "android:NAME") to lease, in byte order of the
  // keys (Unicode scalar order for UTF-8).
  using LeaseMap = std::map<std::string, Lease>;

  // The refusals of the lease operations; what() is the Japanese text.
  class Failure : public std::exception {
  public:
    enum class Kind { takenBy, notOwner, ambiguousName, unreserved, noAvailableDevice, bootedWithoutLease };

    static Failure takenBy(std::string owner) { return Failure(Kind::takenBy, std::move(owner)); }
    static Failure notOwner(std::string owner) { return Failure(Kind::notOwner, std::move(owner)); }
    static Failure ambiguousName() { return Failure(Kind::ambiguousName, {}); }
    static Failure unreserved() { return Failure(Kind::unreserved, {}); }
    static Failure noAvailableDevice() { return Failure(Kind::noAvailableDevice, {}); }
    static Failure bootedWithoutLease() { return Failure(Kind::bootedWithoutLease, {}); }

    Kind kind() const { return kind_; }
    // The lease holder's path for takenBy and notOwner; empty otherwise.
    const std::string &owner() const { return owner_; }
    const std::string &description() const { return text_; }
    const char *what() const noexcept override { return text_.c_str(); }

    bool operator==(const Failure &other) const { return kind_ == other.kind_ && owner_ == other.owner_; }

  private:
    Failure(Kind kind, std::string owner);
    Kind kind_;
    std::string owner_;
    std::string text_;
  };

  // One device offered to claimNext, in the caller's order of preference.
  struct Candidate {
    std::string name;
    bool isShutdown = false;

    bool operator==(const Candidate &) const = default;
  };

  explicit SharedLeaseStore(std::string folder) : directory(std::move(folder)) {}

  // The state directory (PrivateState::stateDirectory()), read afresh.
  static std::string defaultDirectory();
  // rawValue(kind) + ":" + name; the name is used unchanged.
  static std::string key(DeviceKind kind, std::string_view name);

  // The folder whose leases.json, lease-history.json and lock are used.
  std::string directory;
  // "Dev iPhone" or "Dev iPhone 1" when exactly one of the two simulators
  // exists; a lease under the other name then moves to this one.
  std::optional<std::string> legacyIPhone;

  std::string leasesFile() const;
  std::string historyFile() const;
  std::string lockFile() const;

  // PrivateState::prepareDirectory on the directory.
  void prepareDirectory() const;

  // The locked pass. body receives the lease map after housekeeping and may
  // change it; its result is returned. When the body throws nothing is
  // written. Throws LeaseError, the body's exceptions, or write errors.
  // A body must not start another pass of the same store (it would wait for
  // its own lock and time out).
  template <typename Body> auto withLeases(Body &&body) const -> std::invoke_result_t<Body, LeaseMap &>;

  // All leases after housekeeping (which may itself rewrite the file).
  LeaseMap all() const;

  // Adds (owner, now) under key; no change when owner already holds it.
  // Refuses takenBy when another owner holds it, bootedWithoutLease when it
  // is free and refuseIfFree is set.
  void claim(const std::string &key, const std::string &owner, bool refuseIfFree, double now) const;
  // The owner's existing lease among the candidates, else the first shut-down
  // candidate without any lease (leased to owner now). noAvailableDevice
  // otherwise.
  std::string claimNext(const std::vector<Candidate> &candidates, DeviceKind kind,
                        const std::string &owner) const;
  // notOwner for another owner's lease, unreserved for none.
  void check(const std::string &key, const std::string &owner) const;
  // Removes the owner's lease; notOwner for another owner's; none is fine.
  void release(const std::string &key, const std::string &owner) const;
  // check (release false) or release (release true) by bare device name,
  // across both kinds. True when a lease of the owner was found.
  bool changeNamedLease(const std::string &name, const std::string &owner, bool release) const;
  // Removes the lease only when expectedOwner still holds it.
  FreeResult free(const std::string &key, const std::string &expectedOwner) const;
  // Runs stop under the lock only while the lease is exactly what the caller
  // saw (expectedOwner absent: no lease); with release, a successful stop
  // also removes the lease. True when stop ran and returned true. stop must
  // not start a pass of this store.
  bool stopIfUnchanged(DeviceKind kind, const std::string &name,
                       const std::optional<std::string> &expectedOwner, bool release,
                       const std::function<bool()> &stop) const;

  // The lease history, newest first; empty when the directory does not exist.
  // Throws LeaseError or Json::ParseError (a damaged file).
  std::vector<LeaseEvent> recentEvents() const;
  // Prepends the events of the change from `from` to `to` to the history.
  // Called inside a locked pass. Throws LeaseError, Json::ParseError (a
  // damaged history is never overwritten) or write errors.
  void recordChanges(const LeaseMap &from, const LeaseMap &to, const std::set<std::string> &expired) const;

  // The events of a change in generation order (keys ascending; for each key
  // the removal, then the claim). Removals carry `now`, claims the lease's
  // own start time.
  static std::vector<LeaseEvent> changeEvents(const LeaseMap &from, const LeaseMap &to,
                                              const std::set<std::string> &expired, double now);

  // The lease that holds the device of key, found as the store's own
  // operations find it: the key spelled exactly alike, else one whose device
  // name is canonically equivalent. Null when there is none.
  static const Lease *leaseUnder(const LeaseMap &leases, const std::string &key);

  // leases.json parsing: absent when unreadable (not JSON, not an object, a
  // member that is not an object or has no string "owner"). Empty bytes are
  // an empty map; a missing or non-numeric "since" becomes `now`.
  static std::optional<LeaseMap> decodeLeases(std::string_view bytes, double now);
  // leases.json's written form: pretty, sorted keys, " : ", "\/".
  static std::string encodeLeases(const LeaseMap &leases);

private:
  void runPass(const std::function<void(LeaseMap &)> &body) const;
};

// The current time in Unix seconds.
double unixNow();

template <typename Body>
auto SharedLeaseStore::withLeases(Body &&body) const -> std::invoke_result_t<Body, LeaseMap &> {
  using Result = std::invoke_result_t<Body, LeaseMap &>;
  if constexpr (std::is_void_v<Result>) {
    runPass([&](LeaseMap &leases) { body(leases); });
  } else {
    std::optional<Result> result;
    runPass([&](LeaseMap &leases) { result.emplace(body(leases)); });
    return std::move(*result);
  }
}

} // namespace korvel
