/*
 * Keeps the lease history file. SharedLeaseStore::recordChanges turns the difference between two
 * lease maps into claim, release and ownerRemoved events, puts them newest first ahead of the
 * events already on file, and rewrites the file capped at LeaseHistory::maximumEvents. The file
 * and the internal helpers use seconds since 2001-01-01, while LeaseEvent values handed out use
 * Unix seconds; the offset is applied only at the public edges. Reading streams through a SAX
 * reader that rejects the whole file on any malformed event, and a damaged file makes recording
 * throw rather than overwrite it.
 */
#include "core/LeaseHistory.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// The match is exact and case-sensitive, so "Claim" gives no action and the decoder rejects the
// file.
std::optional<LeaseEvent::Action> leaseActionFromRaw(std::string_view raw) {
  for (auto action :
       {LeaseEvent::Action::claim, LeaseEvent::Action::release, LeaseEvent::Action::ownerRemoved})
    if (raw == rawValue(action))
      return action;
  return std::nullopt;
}

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The canonical upper-case form of an 8-4-4-4-12 identifier in either case.
std::optional<std::string> canonicalIdentifier(const std::string &text) {
  // An 8-4-4-4-12 text is exactly 36 characters, with dashes at positions 8, 13, 18 and 23.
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
      // Lower-case hex digits are raised, so "0a1b…" and "0A1B…" decode to the same identifier.
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
  return out;
}

// The file stores seconds since 2001-01-01. Old events are carried over in
// that form untouched, so rewriting the file never shifts their times.
// Every pass that changes a lease rewrites up to a hundred events, so the
// values go straight to the shared writer without building a document.
std::string encodeReference(const std::vector<LeaseEvent> &events) {
  std::string out = "[";
  for (const auto &event : events) {
    // out.size() is 1 only while just the opening bracket is written, so a comma goes before every
    // element but the first.
    if (out.size() > 1)
      out += ',';
    out += "{\"id\":";
    out += Json::write(nlohmann::json(event.id), Json::Style::compact);
    out += ",\"at\":";
    out += Json::write(nlohmann::json(event.at), Json::Style::compact);
    out += ",\"device\":";
    out += Json::write(nlohmann::json(event.device), Json::Style::compact);
    out += ",\"ownerPath\":";
    out += Json::write(nlohmann::json(event.ownerPath), Json::Style::compact);
    out += ",\"action\":\"";
    out += rawValue(event.action);
    out += "\"}";
  }
  out += ']';
  return out;
}

// Decodes the history while parsing, without building a document: the file
// is read on every lease change. Depth 1 is the top-level array, 2 an event
// object, deeper levels belong to ignored extra members.
class EventsReader : public nlohmann::json_sax<nlohmann::json> {
public:
  std::vector<LeaseEvent> events;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t &) override { return number(value); }
  bool binary(binary_t &) override { return false; }

  bool string(string_t &value) override {
    // Outside an event's own members a string is accepted only deeper inside an ignored member;
    // directly in the top-level array, or as the whole document, it fails the parse.
    if (depth_ != 2)
      return depth_ > 2;
    switch (field_) {
    case Field::id:
      id_ = std::move(value);
      return true;
    case Field::device:
      device_ = std::move(value);
      return true;
    case Field::ownerPath:
      ownerPath_ = std::move(value);
      return true;
    case Field::action:
      // An unrecognised action aborts the whole parse rather than dropping the one event.
      action_ = leaseActionFromRaw(value);
      return action_.has_value();
    case Field::at:
      // "at" must be a number; a quoted time rejects the file.
      return false;
    case Field::other:
      return true;
    }
    return false;
  }

  bool start_object(std::size_t) override {
    if (tooDeep())
      return false;
    // Entering an event clears the previous event's fields, so a missing key here cannot inherit a
    // value. key() sets field_ before every member value.
    if (depth_ == 1) {
      id_.reset();
      at_.reset();
      device_.reset();
      ownerPath_.reset();
      action_.reset();
    } else if (depth_ == 0 || (depth_ == 2 && field_ != Field::other)) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool key(string_t &name) override {
    // Keys inside nested ignored members leave field_ as other, so everything below them stays
    // ignored.
    if (depth_ == 2)
      field_ = fieldNamed(name);
    return true;
  }

  bool end_object() override {
    --depth_;
    if (depth_ != 1)
      return true;
    // Closing an event requires all five members; a key given twice keeps its last value.
    if (!id_ || !at_ || !device_ || !ownerPath_ || !action_)
      return false;
    // A malformed identifier rejects the whole file; a valid one is stored upper-cased.
    auto canonical = canonicalIdentifier(*id_);
    if (!canonical)
      return false;
    events.push_back(
        LeaseEvent{std::move(*canonical), *at_, std::move(*device_), std::move(*ownerPath_), *action_});
    return true;
  }

  bool start_array(std::size_t) override {
    if (tooDeep())
      return false;
    // An array directly inside the top-level array is refused; at depth 0 this opens the top-level
    // array itself.
    if (depth_ == 1 || (depth_ == 2 && field_ != Field::other))
      return false;
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  enum class Field { id, at, device, ownerPath, action, other };

  static Field fieldNamed(const std::string &name) {
    if (name == "id")
      return Field::id;
    if (name == "at")
      return Field::at;
    if (name == "device")
      return Field::device;
    if (name == "ownerPath")
      return Field::ownerPath;
    if (name == "action")
      return Field::action;
    return Field::other;
  }

  // An ignored member may nest, but no deeper than any state file may.
  bool tooDeep() const { return static_cast<std::size_t>(depth_) >= Json::maxDepth; }

  // A scalar is fine only as an ignored member's value (or inside one).
  bool scalar() const { return depth_ > 2 || (depth_ == 2 && field_ == Field::other); }

  bool number(double value) {
    if (depth_ == 2 && field_ == Field::at) {
      at_ = value;
      return true;
    }
    return scalar();
  }

  int depth_ = 0;
  Field field_ = Field::other;
  std::optional<std::string> id_, device_, ownerPath_;
  std::optional<double> at_;
  std::optional<LeaseEvent::Action> action_;
};

std::optional<std::vector<LeaseEvent>> decodeReference(std::string_view bytes) {
  EventsReader reader;
  bool ok = false;
  try {
    // sax_parse returns false as soon as any callback does, so one bad event, or an empty input,
    // discards the whole result.
    ok = nlohmann::json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader);
  } catch (const nlohmann::json::exception &) {
    ok = false;
  }
  if (!ok)
    return std::nullopt;
  return std::move(reader.events);
}

std::vector<LeaseEvent> readReferenceEvents(const std::string &file) {
  // When the read yields no bytes the history counts as empty; bytes that fail to decode throw
  // Json::ParseError instead of being replaced.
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
  // Only the first non-empty piece before a colon is split off: "ios:Ombra UI 1" gives "Ombra UI
  // 1", ":abc" gives "abc", "a:b:c" gives "b:c", "abc:" gives "abc", and ":" stays ":".
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':')
      continue;
    // A colon right after the previous one or at the start makes an empty piece, which is skipped
    // without ending the split.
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

std::string newIdentifier() { return PrivateState::newUUIDString(); }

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
  // Keys from both maps are gathered in a std::set, so each key is visited once and events come
  // out in sorted key order.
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
    // A changed owner yields a release (ownerRemoved when the key is in expired) and then a claim;
    // a removed key gives only the first, a new key only the second. The ending event is stamped
    // now, the claim with the lease's own since.
    if (hasOld)
      events.push_back(
          LeaseEvent{LeaseHistory::newIdentifier(), now, device, old->second.owner,
                     expired.count(key) ? LeaseEvent::Action::ownerRemoved : LeaseEvent::Action::release});
    if (hasNew)
      events.push_back(LeaseEvent{LeaseHistory::newIdentifier(), updated->second.since, device,
                                  updated->second.owner, LeaseEvent::Action::claim});
  }
  return events;
}

void SharedLeaseStore::recordChanges(const LeaseMap &from, const LeaseMap &to,
                                     const std::set<std::string> &expired) const {
  auto produced = changeEvents(from, to, expired, unixNow());
  // With nothing changed the history is neither read nor rewritten.
  if (produced.empty())
    return;
  // A damaged history stops here and is never overwritten; removing it by
  // hand restores recording.
  auto existing = readReferenceEvents(historyFile());

  std::vector<LeaseEvent> events;
  events.reserve(produced.size() + existing.size());
  // New events are added reversed and shifted to reference seconds, so the file runs newest first:
  // for a replaced lease the claim precedes the release. Existing events are kept as read, already
  // in reference form.
  for (auto it = produced.rbegin(); it != produced.rend(); ++it) {
    events.push_back(std::move(*it));
    events.back().at -= Json::referenceDateOffset;
  }
  // Old events fill only the room left: with 3 new events and 99 on file, 97 old ones stay and the
  // oldest 2 are dropped.
  for (auto &event : existing) {
    if (events.size() >= LeaseHistory::maximumEvents)
      break;
    events.push_back(std::move(event));
  }
  // Needed only when one pass alone produced more than maximumEvents events.
  if (events.size() > LeaseHistory::maximumEvents)
    events.resize(LeaseHistory::maximumEvents);
  PrivateState::write(encodeReference(events), historyFile());
}

std::vector<LeaseEvent> SharedLeaseStore::recentEvents() const {
  struct stat st {};
  // A missing state directory means no history and is not created just to read; any other stat
  // failure falls through to prepareDirectory.
  if (::stat(directory.c_str(), &st) != 0 && errno == ENOENT)
    return {};
  prepareDirectory();
  auto events =
      withFileLock(lockFile(), lockWaitSeconds, true, [&] { return readReferenceEvents(historyFile()); });
  for (auto &event : events)
    event.at += Json::referenceDateOffset;
  return events;
}

} // namespace korvel
