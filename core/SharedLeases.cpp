/*
 * Implements the lease store: every public operation hands a lambda to withLeases, which funnels
 * it into runPass, so each runs as one locked read-modify-write of leases.json. runPass decodes
 * the file, moves a legacy iPhone lease, expires leases whose owner folder is gone, runs the body,
 * writes only when the map differs from what was read, and then appends history, logging any
 * history failure to syslog. Every lookup goes through findLease, which tries the exact key before
 * device names that sameDeviceName treats as equal. Refusals are Failure values whose text comes
 * from failureText.
 */
#include "core/SharedLeases.hpp"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <syslog.h>

#include "core/Json.hpp"
#include "core/Owner.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"

namespace korvel {

namespace {

// The two names the development iPhone simulator may carry; moveLegacyIPhoneLease,
// changeNamedLease and stopIfUnchanged treat them as one device.
constexpr const char *legacyName = "Dev iPhone";
constexpr const char *legacyNumberedName = "Dev iPhone 1";

// takenBy and notOwner append the owner's label and then its raw path in full-width parentheses;
// the other kinds carry fixed text.
std::string failureText(SharedLeaseStore::Failure::Kind kind, const std::string &owner) {
  using Kind = SharedLeaseStore::Failure::Kind;
  switch (kind) {
  case Kind::takenBy:
    return "別の作業が予約しています: " + Owner(owner).label() + "（" + owner + "）";
  case Kind::notOwner:
    return "この作業の予約ではありません: " + Owner(owner).label() + "（" + owner + "）";
  case Kind::ambiguousName:
    return "同じ名前の予約が複数あります。メニューで対象を確認してください";
  case Kind::unreserved:
    return "この端末は予約されていません";
  case Kind::noAvailableDevice:
    return "指定した種類に空いている共用端末がありません";
  case Kind::bootedWithoutLease:
    return "起動中で、予約がありません。ユーザーや別の作業が使っているかもしれないので、ユーザーに確かめてか"
           "ら --force "
           "で予約してください";
  }
  // Reached only for a Kind value outside the listed enumerators.
  return {};
}

// A lease taken under either name of the development iPhone follows the one
// of the two simulators that exists, unless that name is already leased.
void moveLegacyIPhoneLease(SharedLeaseStore::LeaseMap &leases, const std::string &existing) {
  // For example, existing "Dev iPhone" gives target "ios:Dev iPhone" and source "ios:Dev iPhone
  // 1", and the reverse for the numbered name.
  const std::string target = "ios:" + existing;
  const std::string source =
      existing == legacyName ? std::string("ios:") + legacyNumberedName : std::string("ios:") + legacyName;
  // An existing lease under the target is never overwritten; the source lease then stays where it
  // is.
  if (leases.count(target))
    return;
  auto found = leases.find(source);
  if (found == leases.end())
    return;
  // Copied out before erase, since erase invalidates found.
  SharedLeaseStore::Lease moved = found->second;
  leases.erase(found);
  leases.emplace(target, std::move(moved));
}

// The lease under key, comparing the device names in the keys under
// canonical equivalence (a lease taken under one spelling of a name holds the
// device for every spelling). A key spelled exactly alike wins.
template <typename Map> auto findLease(Map &leases, const std::string &key) -> decltype(leases.begin()) {
  // Exact key first, so a lease spelled exactly like key beats an equivalent spelling elsewhere in
  // the map.
  if (auto exact = leases.find(key); exact != leases.end())
    return exact;
  // Linear scan in key byte order; among several equivalent spellings the first in that order is
  // returned.
  for (auto it = leases.begin(); it != leases.end(); ++it)
    if (sameDeviceName(it->first, key))
      return it;
  return leases.end();
}

void logHistoryFailure(const char *text) {
  // The text is an argument, never the format: lease files hold paths that
  // anyone could have chosen.
  ::syslog(LOG_WARNING, "Korvel: lease history update failed: %s", text);
}

} // namespace

bool ownerFolderIsGone(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR;
  return !S_ISDIR(st.st_mode);
}

double unixNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// text_ is built from the members, not the parameters, because owner has already been moved into
// owner_; this relies on text_ being declared after both.
SharedLeaseStore::Failure::Failure(Kind kind, std::string owner)
    : kind_(kind), owner_(std::move(owner)), text_(failureText(kind_, owner_)) {}

std::string SharedLeaseStore::defaultDirectory() { return PrivateState::stateDirectory(); }

std::string SharedLeaseStore::key(DeviceKind kind, std::string_view name) {
  std::string result(rawValue(kind));
  result += ':';
  result += name;
  return result;
}

std::string SharedLeaseStore::leasesFile() const { return Paths::join(directory, "leases.json"); }
std::string SharedLeaseStore::historyFile() const { return Paths::join(directory, LeaseHistory::fileName); }
std::string SharedLeaseStore::lockFile() const { return Paths::join(directory, "lock"); }

void SharedLeaseStore::prepareDirectory() const { PrivateState::prepareDirectory(directory); }

// All or nothing: one malformed member makes the whole file unreadable, so runPass throws instead
// of silently dropping leases.
std::optional<SharedLeaseStore::LeaseMap> SharedLeaseStore::decodeLeases(std::string_view bytes, double now) {
  LeaseMap leases;
  if (bytes.empty())
    return leases;
  auto value = Json::parse(bytes);
  if (!value || !value->is_object())
    return std::nullopt;
  for (auto it = value->begin(); it != value->end(); ++it) {
    const auto &entry = it.value();
    if (!entry.is_object())
      return std::nullopt;
    auto owner = entry.find("owner");
    if (owner == entry.end() || !owner->is_string())
      return std::nullopt;
    auto since = entry.find("since");
    // A filled-in `now` shows up in both asRead and the working map, so on its own it never causes
    // a rewrite.
    double start = since != entry.end() && since->is_number() ? since->get<double>() : now;
    leases.emplace(it.key(), Lease{owner->get<std::string>(), start});
  }
  return leases;
}

const SharedLeaseStore::Lease *SharedLeaseStore::leaseUnder(const LeaseMap &leases, const std::string &key) {
  auto found = findLease(leases, key);
  return found == leases.end() ? nullptr : &found->second;
}

std::string SharedLeaseStore::encodeLeases(const LeaseMap &leases) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto &[key, lease] : leases)
    object[key] = nlohmann::json{{"owner", lease.owner}, {"since", lease.since}};
  return Json::write(object, Json::Style::pretty);
}

void SharedLeaseStore::runPass(const std::function<void(LeaseMap &)> &body) const {
  prepareDirectory();
  withFileLock(lockFile(), lockWaitSeconds, true, [&] {
    const std::string file = leasesFile();
    LeaseMap leases;
    // No bytes (no file) leaves the map empty; bytes that do not decode stop the pass before
    // anything is written.
    if (auto bytes = PrivateState::read(file, true)) {
      auto decoded = decodeLeases(*bytes, unixNow());
      if (!decoded)
        throw LeaseError::unreadable(file);
      leases = std::move(*decoded);
    }
    // Snapshot taken before housekeeping, so a legacy move or an expiry alone still gets written
    // back.
    const LeaseMap asRead = leases;

    if (legacyIPhone)
      moveLegacyIPhoneLease(leases, *legacyIPhone);
    // History compares against the map after the legacy move, so a move is not recorded as a
    // release plus a claim; expiries reach history through the expired set.
    const LeaseMap before = leases;

    std::set<std::string> expired;
    // erase returns the next iterator, which keeps the loop valid while removing.
    for (auto it = leases.begin(); it != leases.end();) {
      if (ownerFolderIsGone(it->second.owner)) {
        expired.insert(it->first);
        it = leases.erase(it);
      } else {
        ++it;
      }
    }

    // If the body throws, the exception leaves the lock before anything is written.
    body(leases);

    // A pass that changes nothing leaves the file (and its inode) alone.
    if (leases == asRead)
      return;
    // The lease file is written before history is recorded, so a failing history never undoes the
    // change.
    PrivateState::write(encodeLeases(leases), file);

    // The lease change stands even when its history cannot be recorded.
    try {
      recordChanges(before, leases, expired);
    } catch (const std::exception &error) {
      logHistoryFailure(error.what());
    } catch (...) {
      logHistoryFailure("unknown error");
    }
  });
}

SharedLeaseStore::LeaseMap SharedLeaseStore::all() const {
  // Returns a copy; housekeeping in the pass may still rewrite the file.
  return withLeases([](LeaseMap &leases) { return leases; });
}

void SharedLeaseStore::claim(const std::string &key, const std::string &owner, bool refuseIfFree,
                             double now) const {
  withLeases([&](LeaseMap &leases) {
    // An equivalent spelling counts as held; a new lease is added under the caller's spelling only
    // when none exists.
    if (auto found = findLease(leases, key); found != leases.end()) {
      if (found->second.owner != owner)
        throw Failure::takenBy(found->second.owner);
      return;
    }
    if (refuseIfFree)
      throw Failure::bootedWithoutLease();
    leases.emplace(key, Lease{owner, now});
  });
}

// Two passes over candidates: first any device the owner already holds, booted or not; then the
// first shut-down unleased one. For example, with [A booted and leased to owner, B shut down and
// free], the result is A and nothing changes.
std::string SharedLeaseStore::claimNext(const std::vector<Candidate> &candidates, DeviceKind kind,
                                        const std::string &owner) const {
  return withLeases([&](LeaseMap &leases) {
    if (candidates.empty())
      throw Failure::noAvailableDevice();
    // An agent that already holds a device of the pool gets it again.
    for (const auto &candidate : candidates) {
      auto found = findLease(leases, key(kind, candidate.name));
      if (found != leases.end() && found->second.owner == owner)
        return candidate.name;
    }
    for (const auto &candidate : candidates) {
      if (!candidate.isShutdown)
        continue;
      std::string candidateKey = key(kind, candidate.name);
      if (findLease(leases, candidateKey) != leases.end())
        continue;
      // The start time is taken here, inside the lock, rather than from the caller.
      leases.emplace(std::move(candidateKey), Lease{owner, unixNow()});
      return candidate.name;
    }
    throw Failure::noAvailableDevice();
  });
}

void SharedLeaseStore::check(const std::string &key, const std::string &owner) const {
  withLeases([&](LeaseMap &leases) {
    auto found = findLease(leases, key);
    if (found == leases.end())
      throw Failure::unreserved();
    if (found->second.owner != owner)
      throw Failure::notOwner(found->second.owner);
  });
}

void SharedLeaseStore::release(const std::string &key, const std::string &owner) const {
  withLeases([&](LeaseMap &leases) {
    auto found = findLease(leases, key);
    // Nothing to remove leaves the map equal to asRead, so the pass writes nothing.
    if (found == leases.end())
      return;
    if (found->second.owner != owner)
      throw Failure::notOwner(found->second.owner);
    leases.erase(found);
  });
}

bool SharedLeaseStore::changeNamedLease(const std::string &name, const std::string &owner,
                                        bool release) const {
  return withLeases([&](LeaseMap &leases) {
    // Holds at most two entries: the ios and android leases under that name, or the numbered
    // legacy lease.
    std::vector<LeaseMap::iterator> found;
    for (auto kind : {DeviceKind::ios, DeviceKind::android})
      if (auto candidate = findLease(leases, key(kind, name)); candidate != leases.end())
        found.push_back(candidate);
    // The old short name still reaches a lease taken under the numbered one.
    if (found.empty() && sameDeviceName(name, legacyName)) {
      if (auto numbered = findLease(leases, key(DeviceKind::ios, legacyNumberedName));
          numbered != leases.end())
        found.push_back(numbered);
    }
    // One name leased under both kinds cannot be resolved, so the caller is asked to choose from
    // the menu.
    if (found.size() > 1)
      throw Failure::ambiguousName();
    if (found.empty()) {
      // Releasing a lease that does not exist is not an error; checking one is.
      if (release)
        return false;
      throw Failure::unreserved();
    }
    auto lease = found.front();
    if (lease->second.owner != owner)
      throw Failure::notOwner(lease->second.owner);
    if (release)
      leases.erase(lease);
    return true;
  });
}

FreeResult SharedLeaseStore::free(const std::string &key, const std::string &expectedOwner) const {
  return withLeases([&](LeaseMap &leases) {
    auto found = findLease(leases, key);
    // changed(nullopt) means no lease at all; changed(owner) reports who holds it now.
    if (found == leases.end())
      return FreeResult::changed(std::nullopt);
    if (found->second.owner != expectedOwner)
      return FreeResult::changed(found->second.owner);
    leases.erase(found);
    return FreeResult::freed();
  });
}

bool SharedLeaseStore::stopIfUnchanged(DeviceKind kind, const std::string &name,
                                       const std::optional<std::string> &expectedOwner, bool release,
                                       const std::function<bool()> &stop) const {
  return withLeases([&](LeaseMap &leases) {
    const std::string target = key(kind, name);
    // The two names of the development iPhone are one device: a lease under
    // the other name protects it too.
    const bool bare = sameDeviceName(name, legacyName);
    // A lease under the other legacy name refuses the stop whatever expectedOwner says.
    if (kind == DeviceKind::ios && (bare || sameDeviceName(name, legacyNumberedName))) {
      const std::string other = key(kind, bare ? legacyNumberedName : legacyName);
      if (findLease(leases, other) != leases.end())
        return false;
    }
    auto current = findLease(leases, target);
    const bool hasLease = current != leases.end();
    // The lease must match the caller's view exactly: present with the same owner, or absent when
    // expectedOwner is absent.
    if (hasLease != expectedOwner.has_value())
      return false;
    if (hasLease && current->second.owner != *expectedOwner)
      return false;
    // stop runs while the lock is held, so no other process can claim the device between this
    // check and the stop; a failed stop keeps the lease.
    if (!stop())
      return false;
    if (release && hasLease)
      leases.erase(current);
    return true;
  });
}

} // namespace korvel
