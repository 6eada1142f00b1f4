#include "core/Simulators.hpp"

#include <algorithm>
#include <map>

#include "core/Json.hpp"
#include "core/Shell.hpp"
#include "core/Tools.hpp"

namespace korvel::Devices {

namespace {

constexpr std::string_view iosRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.iOS-";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive containment; the needles are ASCII, so folding ASCII
// letters is enough.
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size())
    return false;
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && asciiLower(haystack[i + j]) == asciiLower(needle[j]))
      ++j;
    if (j == needle.size())
      return true;
  }
  return false;
}

std::optional<Pool> suggestedPool(std::string_view runtime, std::string_view deviceType) {
  if (!runtime.starts_with(iosRuntimePrefix))
    return std::nullopt;
  if (containsCaseInsensitive(deviceType, "iPad"))
    return Pool::ipad;
  if (containsCaseInsensitive(deviceType, "Duo"))
    return Pool::duo;
  return Pool::ios;
}

struct Candidate {
  std::string_view udid;
  bool booted;
  bool isShutdown;
  std::optional<Pool> pool;
};

const std::string *stringMember(const nlohmann::json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return nullptr;
  return it->get_ptr<const std::string *>();
}

} // namespace

int compareNumeric(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ai = i, bj = j;
      while (i < a.size() && isDigit(a[i]))
        ++i;
      while (j < b.size() && isDigit(b[j]))
        ++j;
      // Compare the digit runs as numbers of any length: drop leading zeros,
      // then the longer run is larger, else the first differing digit decides.
      std::string_view x = a.substr(ai, i - ai), y = b.substr(bj, j - bj);
      while (x.size() > 1 && x.front() == '0')
        x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0')
        y.remove_prefix(1);
      if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y); c != 0)
        return c < 0 ? -1 : 1;
      continue;
    }
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

std::optional<std::vector<SimDevice>> decodeSimctl(std::string_view bytes) {
  auto root = Json::parse(bytes);
  if (!root || !root->is_object())
    return std::nullopt;
  auto devices = root->find("devices");
  if (devices == root->end() || !devices->is_object())
    return std::nullopt;

  // One runtime entry of another shape makes the whole list untrustworthy.
  using Runtime = std::pair<const std::string *, const nlohmann::json *>;
  std::vector<Runtime> runtimes;
  runtimes.reserve(devices->size());
  for (auto it = devices->begin(); it != devices->end(); ++it) {
    if (!it->is_array())
      return std::nullopt;
    for (const auto &device : *it)
      if (!device.is_object())
        return std::nullopt;
    runtimes.emplace_back(&it.key(), &*it);
  }
  // Newest runtime first, so that its simulator stands for a shared name.
  std::stable_sort(runtimes.begin(), runtimes.end(),
                   [](const Runtime &a, const Runtime &b) { return compareNumeric(*a.first, *b.first) > 0; });

  std::map<std::string_view, std::vector<Candidate>> groups;
  std::vector<std::pair<std::string_view, const nlohmann::json *>> ordered;
  for (const auto &[runtime, list] : runtimes) {
    ordered.clear();
    for (const auto &device : *list) {
      const std::string *udid = stringMember(device, "udid");
      ordered.emplace_back(udid ? std::string_view(*udid) : std::string_view(), &device);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    for (const auto &[udidView, devicePtr] : ordered) {
      const auto &device = *devicePtr;
      const std::string *name = stringMember(device, "name");
      const std::string *udid = stringMember(device, "udid");
      if (!name || !udid)
        continue;
      if (auto available = device.find("isAvailable");
          available != device.end() && available->is_boolean() && !available->get<bool>())
        continue;
      const std::string *state = stringMember(device, "state");
      const std::string *deviceType = stringMember(device, "deviceTypeIdentifier");
      groups[*name].push_back(Candidate{
          .udid = *udid,
          .booted = state && *state == "Booted",
          .isShutdown = state && *state == "Shutdown",
          .pool = suggestedPool(*runtime, deviceType ? *deviceType : *name),
      });
    }
  }

  std::vector<SimDevice> result;
  result.reserve(groups.size());
  for (const auto &[name, group] : groups) {
    auto chosen = std::find_if(group.begin(), group.end(), [](const Candidate &c) { return c.booted; });
    if (chosen == group.end())
      chosen = group.begin();
    result.push_back(SimDevice{
        .name = std::string(name),
        .udid = std::string(chosen->udid),
        .booted = chosen->booted,
        .isShutdown = chosen->isShutdown,
        .pool = chosen->pool,
        .isAmbiguous = group.size() > 1,
    });
  }
  return result;
}

std::vector<SimDevice> parseSimctl(std::string_view bytes) {
  return decodeSimctl(bytes).value_or(std::vector<SimDevice>{});
}

std::optional<std::vector<SimDevice>> simulators() {
  auto result = Shell::runAllowingFailure(Tools::paths().xcrun, {"simctl", "list", "devices", "-j"}, 30,
                                          Shell::xcodeEnvironment());
  if (!result || result->status != 0)
    return std::nullopt;
  return decodeSimctl(result->output);
}

} // namespace korvel::Devices
