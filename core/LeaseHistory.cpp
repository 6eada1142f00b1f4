#include "core/LeaseHistory.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"

namespace korvel {

std::string_view rawValue(LeaseEvent::Action action) {
  switch (action) {
  case LeaseEvent::Action::claim:
    return "claim";
  case LeaseEvent::Action::release:
    return "release";
  case LeaseEvent::Action::ownerRemoved:
    return "ownerRemoved";
  }
  return "claim";
}

std::optional<LeaseEvent::Action> leaseActionFromRaw(std::string_view raw) {
  for (auto action : {LeaseEvent::Action::claim, LeaseEvent::Action::release, LeaseEvent::Action::ownerRemoved})
    if (raw == rawValue(action))
      return action;
  return std::nullopt;
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The canonical upper-case form of an 8-4-4-4-12 identifier in either case.
std::optional<std::string> canonicalIdentifier(const std::string &text) {
  if (text.size() != 36)
    return std::nullopt;
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (out[i] != '-')
        return std::nullopt;
    } else if (!isHexDigit(out[i])) {
      return std::nullopt;
    } else if (out[i] >= 'a' && out[i] <= 'f') {
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return out;
}

// The file stores seconds since 2001-01-01. Old events are carried over in
// that form untouched, so rewriting the file never shifts their times.
std::string encodeReference(const std::vector<LeaseEvent> &events) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto &event : events) {
    nlohmann::ordered_json object;
    object["id"] = event.id;
    object["at"] = event.at;
    object["device"] = event.device;
    object["ownerPath"] = event.ownerPath;
    object["action"] = std::string(rawValue(event.action));
    array.push_back(std::move(object));
  }
  return Json::write(array, Json::Style::compact);
}

std::optional<std::vector<LeaseEvent>> decodeReference(std::string_view bytes) {
  auto value = Json::parse(bytes);
  if (!value || !value->is_array())
    return std::nullopt;
  std::vector<LeaseEvent> events;
  events.reserve(value->size());
  for (const auto &element : *value) {
    if (!element.is_object())
      return std::nullopt;
    auto id = element.find("id");
    auto at = element.find("at");
    auto device = element.find("device");
    auto ownerPath = element.find("ownerPath");
    auto action = element.find("action");
    if (id == element.end() || !id->is_string() || at == element.end() || !at->is_number() ||
        device == element.end() || !device->is_string() || ownerPath == element.end() ||
        !ownerPath->is_string() || action == element.end() || !action->is_string())
      return std::nullopt;
    auto canonical = canonicalIdentifier(id->get<std::string>());
    auto kind = leaseActionFromRaw(action->get_ref<const std::string &>());
    if (!canonical || !kind)
      return std::nullopt;
    events.push_back(LeaseEvent{*canonical, at->get<double>(), device->get<std::string>(),
                                ownerPath->get<std::string>(), *kind});
  }
  return events;
}

std::vector<LeaseEvent> readReferenceEvents(const std::string &file) {
  auto bytes = PrivateState::read(file, true);
  if (!bytes)
    return {};
  auto events = decodeReference(*bytes);
  if (!events)
    throw Json::ParseError();
  return std::move(*events);
}

// The lease key without its kind: the key split once at ":" with empty
// pieces dropped, last piece; the whole key when nothing remains.
std::string deviceName(const std::string &key) {
  std::vector<std::string_view> pieces;
  std::string_view text = key;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':')
      continue;
    bool appended = i > start;
    if (appended)
      pieces.push_back(text.substr(start, i - start));
    start = i + 1;
    if (appended)
      break;
  }
  if (start < text.size())
    pieces.push_back(text.substr(start));
  return pieces.empty() ? key : std::string(pieces.back());
}

} // namespace

namespace LeaseHistory {

std::string newIdentifier() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // No entropy source: time and pid keep identifiers distinct enough for
      // list identity, which is all they are used for.
      static unsigned counter = 0;
      auto now = static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count());
      unsigned long long mix = now ^ (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
      for (std::size_t i = filled; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>(mix >> ((i % 8) * 8));
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string encode(const std::vector<LeaseEvent> &events) {
  std::vector<LeaseEvent> reference = events;
  for (auto &event : reference)
    event.at -= Json::referenceDateOffset;
  return encodeReference(reference);
}

std::optional<std::vector<LeaseEvent>> decode(std::string_view bytes) {
  auto events = decodeReference(bytes);
  if (events)
    for (auto &event : *events)
      event.at += Json::referenceDateOffset;
  return events;
}

} // namespace LeaseHistory

std::vector<LeaseEvent> SharedLeaseStore::changeEvents(const LeaseMap &from, const LeaseMap &to,
                                                       const std::set<std::string> &expired, double now) {
  std::set<std::string> keys;
  for (const auto &entry : from)
    keys.insert(entry.first);
  for (const auto &entry : to)
    keys.insert(entry.first);

  std::vector<LeaseEvent> events;
  for (const auto &key : keys) {
    auto old = from.find(key);
    auto updated = to.find(key);
    const bool hasOld = old != from.end();
    const bool hasNew = updated != to.end();
    if (hasOld && hasNew && old->second == updated->second)
      continue;
    const std::string device = deviceName(key);
    if (hasOld)
      events.push_back(LeaseEvent{LeaseHistory::newIdentifier(), now, device, old->second.owner,
                                  expired.count(key) ? LeaseEvent::Action::ownerRemoved : LeaseEvent::Action::release});
    if (hasNew)
      events.push_back(LeaseEvent{LeaseHistory::newIdentifier(), updated->second.since, device, updated->second.owner,
                                  LeaseEvent::Action::claim});
  }
  return events;
}

void SharedLeaseStore::recordChanges(const LeaseMap &from, const LeaseMap &to,
                                     const std::set<std::string> &expired) const {
  auto produced = changeEvents(from, to, expired, unixNow());
  if (produced.empty())
    return;
  // A damaged history stops here and is never overwritten; removing it by
  // hand restores recording.
  auto existing = readReferenceEvents(historyFile());

  std::vector<LeaseEvent> events;
  events.reserve(produced.size() + existing.size());
  for (auto it = produced.rbegin(); it != produced.rend(); ++it) {
    events.push_back(std::move(*it));
    events.back().at -= Json::referenceDateOffset;
  }
  for (auto &event : existing) {
    if (events.size() >= LeaseHistory::maximumEvents)
      break;
    events.push_back(std::move(event));
  }
  if (events.size() > LeaseHistory::maximumEvents)
    events.resize(LeaseHistory::maximumEvents);
  PrivateState::write(encodeReference(events), historyFile());
}

std::vector<LeaseEvent> SharedLeaseStore::recentEvents() const {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0 && errno == ENOENT)
    return {};
  prepareDirectory();
  auto events = withFileLock(lockFile(), lockWaitSeconds, true, [&] { return readReferenceEvents(historyFile()); });
  for (auto &event : events)
    event.at += Json::referenceDateOffset;
  return events;
}

} // namespace korvel
