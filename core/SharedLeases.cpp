#include "core/SharedLeases.hpp"

#include <stdexcept>

namespace korvel {

#define KORVEL_STUB { throw std::logic_error("not implemented"); }
bool ownerFolderIsGone(const std::string &) KORVEL_STUB
double unixNow() KORVEL_STUB
SharedLeaseStore::Failure::Failure(Kind kind, std::string owner) : kind_(kind), owner_(std::move(owner)) KORVEL_STUB
std::string SharedLeaseStore::defaultDirectory() KORVEL_STUB
std::string SharedLeaseStore::key(DeviceKind, std::string_view) KORVEL_STUB
std::string SharedLeaseStore::leasesFile() const KORVEL_STUB
std::string SharedLeaseStore::historyFile() const KORVEL_STUB
std::string SharedLeaseStore::lockFile() const KORVEL_STUB
void SharedLeaseStore::prepareDirectory() const KORVEL_STUB
SharedLeaseStore::LeaseMap SharedLeaseStore::all() const KORVEL_STUB
void SharedLeaseStore::claim(const std::string &, const std::string &, bool, double) const KORVEL_STUB
std::string SharedLeaseStore::claimNext(const std::vector<Candidate> &, DeviceKind, const std::string &) const KORVEL_STUB
void SharedLeaseStore::check(const std::string &, const std::string &) const KORVEL_STUB
void SharedLeaseStore::release(const std::string &, const std::string &) const KORVEL_STUB
bool SharedLeaseStore::changeNamedLease(const std::string &, const std::string &, bool) const KORVEL_STUB
FreeResult SharedLeaseStore::free(const std::string &, const std::string &) const KORVEL_STUB
bool SharedLeaseStore::stopIfUnchanged(DeviceKind, const std::string &, const std::optional<std::string> &, bool,
                                       const std::function<bool()> &) const KORVEL_STUB
std::optional<SharedLeaseStore::LeaseMap> SharedLeaseStore::decodeLeases(std::string_view, double) KORVEL_STUB
std::string SharedLeaseStore::encodeLeases(const LeaseMap &) KORVEL_STUB
void SharedLeaseStore::runPass(const std::function<void(LeaseMap &)> &) const KORVEL_STUB
#undef KORVEL_STUB

} // namespace korvel
