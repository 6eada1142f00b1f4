/*
 * Tests the lease history. changeEvents turns an old and a new lease map, plus a set of expired
 * keys, into claim, release and ownerRemoved events. Other tests cover the form of new
 * identifiers, the exact JSON that encode writes and decode reads back, and which bytes decode
 * accepts. The store tests write through recordChanges and read through recentEvents on a history
 * file in the state directory. seedHistory puts raw bytes in place first, to check how older
 * history, a full history and damaged files are handled.
 */
#include <gtest/gtest.h>

#include "core/Json.hpp"
#include "core/LeaseHistory.hpp"
#include "core/PrivateState.hpp"
#include "core/SharedLeases.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;
using Action = LeaseEvent::Action;
using LeaseMap = SharedLeaseStore::LeaseMap;

namespace {

// The id is left out because it is random per event, so expected lists can be compared with ==.
struct Brief {
  std::string device;
  std::string ownerPath;
  Action action;
  double at;
  bool operator==(const Brief &) const = default;
};

// Lets gtest print a Brief in failure messages.
std::ostream &operator<<(std::ostream &out, const Brief &b) {
  return out << rawValue(b.action) << " " << b.device << " " << b.ownerPath << " @" << b.at;
}

std::vector<Brief> brief(const std::vector<LeaseEvent> &events) {
  std::vector<Brief> out;
  for (const auto &e : events)
    out.push_back({e.device, e.ownerPath, e.action, e.at});
  return out;
}

// Arguments follow LeaseEvent's member order: id, time, device, owner, action.
LeaseEvent event(std::string id, double at, std::string device, std::string owner, Action action) {
  return LeaseEvent{std::move(id), at, std::move(device), std::move(owner), action};
}

} // namespace

// An unchanged lease gives nothing. A new key gives a claim at the lease's own start. A removed
// key gives a release at now, or ownerRemoved if the key is in expired. A new owner on an expired
// key gives ownerRemoved and then a claim. The same owner with a new start gives a release and
// then a claim. Events come in ascending key order, so "android:A" comes before "ios:B".
TEST(LeaseHistory, ChangeEventsFromTwoMaps) {
  const double now = 1'800'000'000.5;
  struct Case {
    const char *what;
    LeaseMap from, to;
    std::set<std::string> expired;
    std::vector<Brief> expected;
  };
  const Case cases[] = {
      {"nothing changed", {{"ios:A", {"/w/a", 10}}}, {{"ios:A", {"/w/a", 10}}}, {}, {}},
      {"claim carries the lease's own start",
       {},
       {{"ios:A", {"/w/a", 10}}},
       {},
       {{"A", "/w/a", Action::claim, 10}}},
      {"release carries the recording time",
       {{"ios:A", {"/w/a", 10}}},
       {},
       {},
       {{"A", "/w/a", Action::release, now}}},
      {"expired key is ownerRemoved",
       {{"ios:A", {"/w/a", 10}}},
       {},
       {"ios:A"},
       {{"A", "/w/a", Action::ownerRemoved, now}}},
      {"new owner: removal then claim",
       {{"ios:A", {"/w/a", 10}}},
       {{"ios:A", {"/w/b", 20}}},
       {"ios:A"},
       {{"A", "/w/a", Action::ownerRemoved, now}, {"A", "/w/b", Action::claim, 20}}},
      {"same owner, new start time",
       {{"ios:A", {"/w/a", 10}}},
       {{"ios:A", {"/w/a", 11}}},
       {},
       {{"A", "/w/a", Action::release, now}, {"A", "/w/a", Action::claim, 11}}},
      {"keys ascending",
       {{"ios:B", {"/w/b", 1}}},
       {{"ios:C", {"/w/c", 2}}, {"android:A", {"/w/a", 3}}},
       {"ios:B"},
       {{"A", "/w/a", Action::claim, 3},
        {"B", "/w/b", Action::ownerRemoved, now},
        {"C", "/w/c", Action::claim, 2}}},
      {"device names from odd keys",
       {},
       {{"android:x:y", {"/o", 1}},
        {"nocolon", {"/o", 2}},
        {"ios:", {"/o", 3}},
        {":a:b", {"/o", 4}},
        {"", {"/o", 5}},
        {"ios::x", {"/o", 6}}},
       {},
       {{"", "/o", Action::claim, 5},
        {"b", "/o", Action::claim, 4},
        {"x:y", "/o", Action::claim, 1},
        {"ios", "/o", Action::claim, 3},
        {":x", "/o", Action::claim, 6},
        {"nocolon", "/o", Action::claim, 2}}},
  };
  for (const auto &c : cases) {
    auto events = SharedLeaseStore::changeEvents(c.from, c.to, c.expired, now);
    EXPECT_EQ(brief(events), c.expected) << c.what;
    std::set<std::string> ids;
    for (const auto &e : events)
      ids.insert(e.id);
    // Each event gets its own identifier, even two events for one device in one call.
    EXPECT_EQ(ids.size(), events.size()) << c.what << ": identifiers must be distinct";
  }
}

// Checks 36 characters with hyphens at 8, 13, 18 and 23, uppercase hex elsewhere, and the version
// digit '4' at index 14.
TEST(LeaseHistory, IdentifiersAreCanonicalUpperCaseVersion4) {
  for (int i = 0; i < 20; ++i) {
    auto id = LeaseHistory::newIdentifier();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-') << id;
      else
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k])) || (id[k] >= 'A' && id[k] <= 'F')) << id;
    }
    EXPECT_EQ(id[14], '4') << id;
  }
}

TEST(LeaseHistory, ExactCompactForm) {
  // Times are stored as referenceDateOffset plus the written value, so offset + 12.5 is written as
  // 12.5 and offset + 3 as 3, with no fraction.
  std::vector<LeaseEvent> events = {
      event("0F8E2A1C-1111-4222-8333-444455556666", Json::referenceDateOffset + 12.5, "Dev iPhone 1",
            "/Users/dev/app/.claude/worktrees/x", Action::claim),
      event("0F8E2A1C-1111-4222-8333-444455556667", Json::referenceDateOffset + 3, "Dev_Pixel", "/a \"q\"",
            Action::ownerRemoved),
  };
  // Members are written in the order id, at, device, ownerPath, action, and slashes are escaped.
  const std::string expected =
      R"([{"id":"0F8E2A1C-1111-4222-8333-444455556666","at":12.5,"device":"Dev iPhone 1",)"
      R"("ownerPath":"\/Users\/dev\/app\/.claude\/worktrees\/x","action":"claim"},)"
      R"({"id":"0F8E2A1C-1111-4222-8333-444455556667","at":3,"device":"Dev_Pixel","ownerPath":"\/a \"q\"",)"
      R"("action":"ownerRemoved"}])";
  EXPECT_EQ(LeaseHistory::encode(events), expected);
  EXPECT_EQ(LeaseHistory::decode(expected), events);
  EXPECT_EQ(LeaseHistory::encode({}), "[]");
}

// n arrays around the number 1.
static std::string deep(std::size_t n) { return std::string(n, '[') + "1" + std::string(n, ']'); }

// decode needs a top-level array of objects. Each object needs an id of 8-4-4-4-12 hex, a numeric
// at, a string device and ownerPath, and an action that is exactly claim, release or ownerRemoved.
// Other members are ignored whatever their type, and member order is free.
TEST(LeaseHistory, DecodingRules) {
  const std::string good =
      R"("id":"0f8e2a1c-1111-4222-8333-44445555666a","at":1.5,"device":"D","ownerPath":"\/o")";
  struct Case {
    std::string bytes;
    bool readable;
  };
  // In the depth cases, the outer array and object add two levels, so deep(maxDepth − 2) reaches
  // exactly maxDepth and passes, while maxDepth − 1 goes one level over and fails.
  const Case cases[] = {
      {"[]", true},
      {"", false},
      {" ", false},
      {"{}", false},
      {"[1]", false},
      {"[{" + good + R"(,"action":"release"}])", true},
      {"[{" + good + R"(,"action":"ownerRemoved","extra":[1,2]}])", true},
      {"[{" + good + R"(,"action":"claim","x":{"id":5,"at":"s","y":[{"action":"no"}]}}])", true},
      {"[{" + good + R"(,"action":"claim","device":["D"]}])", false},
      {R"([{"action":"claim","ownerPath":"\/o","device":"D","at":1,"id":"0F8E2A1C-1111-4222-8333-444455556666"}])",
       true},
      {"[{" + good + R"(,"action":"stolen"}])", false},
      {"[{" + good + R"(,"action":"Claim"}])", false},
      {"[{" + good + "}]", false},
      {R"([{"id":"nope","at":1,"device":"D","ownerPath":"\/o","action":"claim"}])", false},
      {R"([{"id":"0F8E2A1C-1111-4222-8333-44445555666","at":1,"device":"D","ownerPath":"\/o","action":"claim"}])",
       false},
      {R"([{"id":"0F8E2A1C-1111-4222-8333-444455556666","at":"1","device":"D","ownerPath":"\/o","action":"claim"}])",
       false},
      {R"([{"id":"0F8E2A1C-1111-4222-8333-444455556666","at":1,"device":null,"ownerPath":"\/o","action":"claim"}])",
       false},
      {R"([{"id":"0F8E2A1C-1111-4222-8333-444455556666","at":1,"device":"D","action":"claim"}])", false},
      // An ignored member may nest only as deep as any state file may.
      {"[{" + good + R"(,"action":"claim","x":)" + deep(Json::maxDepth - 2) + "}]", true},
      {"[{" + good + R"(,"action":"claim","x":)" + deep(Json::maxDepth - 1) + "}]", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LeaseHistory::decode(c.bytes).has_value(), c.readable) << c.bytes;

  auto decoded = LeaseHistory::decode("[{" + good + R"(,"action":"release"}])");
  ASSERT_TRUE(decoded);
  // A lowercase id is accepted and stored in upper case.
  EXPECT_EQ((*decoded)[0].id, "0F8E2A1C-1111-4222-8333-44445555666A");
  // Decoding adds referenceDateOffset back to the written 1.5.
  EXPECT_EQ((*decoded)[0].at, Json::referenceDateOffset + 1.5);
  EXPECT_EQ((*decoded)[0].ownerPath, "/o");
}

class LeaseHistoryStore : public ::testing::Test {
protected:
  StateFixture state;
  // state is declared first, so its directory exists before the store is built on it.
  SharedLeaseStore store{state.stateDir()};

  void seedHistory(const std::string &bytes) {
    store.prepareDirectory();
    PrivateState::write(bytes, store.historyFile());
  }
};

TEST_F(LeaseHistoryStore, NothingToRecordLeavesNoFile) {
  store.prepareDirectory();
  // Identical maps record no event, so no file is created.
  store.recordChanges({{"ios:A", {"/w/a", 1}}}, {{"ios:A", {"/w/a", 1}}}, {});
  EXPECT_FALSE(exists(store.historyFile()));
}

TEST_F(LeaseHistoryStore, WorkedExampleNewestFirstOnTopOfOlderHistory) {
  seedHistory(R"([{"id":"0F8E2A1C-1111-4222-8333-444455556666","at":1.1,"device":"Z","ownerPath":"\/z",)"
              R"("action":"claim"}])");
  // before and after bound the recording time that ownerRemoved carries, with 1 ms of slack.
  const double before = unixNow();
  store.recordChanges({{"ios:B", {"/gone", 5}}}, {{"ios:C", {"/w/c", 1'800'000'000.25}}}, {"ios:B"});
  const double after = unixNow();

  // The two new events come ahead of the seeded one, C before B.
  auto events = store.recentEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].device, "C");
  EXPECT_EQ(events[0].action, Action::claim);
  EXPECT_EQ(events[0].at, 1'800'000'000.25);
  EXPECT_EQ(events[1].device, "B");
  EXPECT_EQ(events[1].action, Action::ownerRemoved);
  EXPECT_EQ(events[1].ownerPath, "/gone");
  EXPECT_GE(events[1].at, before - 1e-3);
  EXPECT_LE(events[1].at, after + 1e-3);
  EXPECT_EQ(events[2].device, "Z");
  // The older event is carried over byte for byte, time included.
  EXPECT_NE(readFile(store.historyFile()).find(R"({"id":"0F8E2A1C-1111-4222-8333-444455556666","at":1.1,)"),
            std::string::npos);
  // The history file is readable by its owner only.
  EXPECT_EQ(fileMode(store.historyFile()), 0600);
}

TEST_F(LeaseHistoryStore, KeepsTheNewestHundred) {
  std::vector<LeaseEvent> old;
  for (int i = 0; i < 100; ++i)
    old.push_back(event(LeaseHistory::newIdentifier(), Json::referenceDateOffset + 1000 - i,
                        "old" + std::to_string(i), "/o", Action::claim));
  seedHistory(LeaseHistory::encode(old));

  // 100 seeded events plus 2 new ones are trimmed to 100. N2 and N1 lead and old0 to old97 follow,
  // so old98 and old99 are dropped.
  store.recordChanges({}, {{"ios:N1", {"/n", 2000}}, {"ios:N2", {"/n", 2001}}}, {});
  auto events = store.recentEvents();
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events[0].device, "N2");
  EXPECT_EQ(events[1].device, "N1");
  EXPECT_EQ(events[2].device, "old0");
  EXPECT_EQ(events[99].device, "old97");
}

TEST_F(LeaseHistoryStore, MissingFolderReadsEmptyAndCreatesNothing) {
  // Reading before the state folder exists gives an empty list and does not create the folder.
  EXPECT_TRUE(store.recentEvents().empty());
  EXPECT_FALSE(exists(state.stateDir()));
  store.prepareDirectory();
  EXPECT_TRUE(store.recentEvents().empty());
}

TEST_F(LeaseHistoryStore, DamagedFileIsAnErrorAndIsNeverOverwritten) {
  // Empty, wrongly typed and non-JSON bytes all make reading and recording throw, and the file
  // keeps its bytes.
  for (const std::string &damaged : {std::string(), std::string("[{\"id\":1}]"), std::string("not json")}) {
    seedHistory(damaged);
    EXPECT_THROW(store.recentEvents(), Json::ParseError);
    EXPECT_THROW(store.recordChanges({}, {{"ios:A", {"/w/a", 1}}}, {}), Json::ParseError);
    EXPECT_EQ(readFile(store.historyFile()), damaged);
  }
}
