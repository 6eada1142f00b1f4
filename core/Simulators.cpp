#include "core/Simulators.hpp"

#include <algorithm>
#include <map>

#include "core/Shell.hpp"
#include "core/Tools.hpp"
#include <nlohmann/json.hpp>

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
  std::string_view name;
  std::string_view udid;
  bool booted;
  bool isShutdown;
  std::optional<Pool> pool;
};

// One device object as read from the listing; fields that are missing or of
// another type stay absent.
struct RawDevice {
  std::optional<std::string> name, udid, state, deviceType;
  bool unavailable = false; // "isAvailable" is the boolean false
};

struct RawRuntime {
  bool malformed = false; // not an array of objects
  std::vector<RawDevice> devices;
};

// Reads the listing as a stream of JSON events instead of building a document:
// a large listing is mostly fields the system never reads, and skipping them
// here keeps decoding well below the tool's own run time. Duplicate keys
// resolve as in a parsed document: the last one wins.
class ListingReader : public nlohmann::json_sax<nlohmann::json> {
public:
  // Runtime identifier -> its devices, ordered by identifier bytes.
  std::map<std::string, RawRuntime> runtimes;
  bool shapeIsValid() const {
    if (!sawRoot_ || !sawDevices_ || devicesMalformed_)
      return false;
    for (const auto &entry : runtimes)
      if (entry.second.malformed)
        return false;
    return true;
  }

  bool null() override { return scalar(); }
  bool boolean(bool value) override {
    if (top() == Context::device && field_ == Field::isAvailable)
      device().unavailable = !value;
    return scalar();
  }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t &) override { return scalar(); }
  bool binary(binary_t &) override { return scalar(); }
  bool string(string_t &value) override {
    if (top() == Context::device) {
      switch (field_) {
      case Field::name:
        device().name = std::move(value);
        break;
      case Field::udid:
        device().udid = std::move(value);
        break;
      case Field::state:
        device().state = std::move(value);
        break;
      case Field::deviceType:
        device().deviceType = std::move(value);
        break;
      default:
        break;
      }
    }
    return scalar();
  }

  bool start_object(std::size_t) override {
    switch (top()) {
    case Context::start:
      sawRoot_ = true;
      stack_.push_back(Context::root);
      return true;
    case Context::root:
      if (rootKeyIsDevices_) {
        sawDevices_ = true;
        devicesMalformed_ = false;
        runtimes.clear();
        stack_.push_back(Context::devices);
      } else {
        stack_.push_back(Context::skip);
      }
      return true;
    case Context::devices:
      runtime_->malformed = true;
      stack_.push_back(Context::skip);
      return true;
    case Context::runtime:
      runtime_->devices.emplace_back();
      stack_.push_back(Context::device);
      return true;
    default:
      stack_.push_back(Context::skip);
      return true;
    }
  }

  bool start_array(std::size_t) override {
    switch (top()) {
    case Context::start:
      return false; // the top level must be an object
    case Context::root:
      if (rootKeyIsDevices_) {
        sawDevices_ = true;
        devicesMalformed_ = true;
      }
      break;
    case Context::devices:
      stack_.push_back(Context::runtime);
      return true;
    case Context::runtime:
      runtime_->malformed = true;
      break;
    default:
      break;
    }
    stack_.push_back(Context::skip);
    return true;
  }

  bool end_object() override { return pop(); }
  bool end_array() override { return pop(); }

  bool key(string_t &value) override {
    switch (top()) {
    case Context::root:
      rootKeyIsDevices_ = value == "devices";
      break;
    case Context::devices:
      runtime_ = &runtimes[value];
      *runtime_ = RawRuntime{};
      break;
    case Context::device:
      field_ = value == "name"                   ? Field::name
               : value == "udid"                 ? Field::udid
               : value == "state"                ? Field::state
               : value == "deviceTypeIdentifier" ? Field::deviceType
               : value == "isAvailable"          ? Field::isAvailable
                                                 : Field::other;
      // A repeated key replaces the earlier value, whatever its type.
      switch (field_) {
      case Field::name:
        device().name.reset();
        break;
      case Field::udid:
        device().udid.reset();
        break;
      case Field::state:
        device().state.reset();
        break;
      case Field::deviceType:
        device().deviceType.reset();
        break;
      case Field::isAvailable:
        device().unavailable = false;
        break;
      case Field::other:
        break;
      }
      break;
    default:
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  enum class Context { start, root, devices, runtime, device, skip };
  enum class Field { name, udid, state, deviceType, isAvailable, other };

  Context top() const { return stack_.empty() ? Context::start : stack_.back(); }
  RawDevice &device() { return runtime_->devices.back(); }

  // A scalar where a container was required.
  bool scalar() {
    switch (top()) {
    case Context::start:
      return false;
    case Context::root:
      if (rootKeyIsDevices_) {
        sawDevices_ = true;
        devicesMalformed_ = true;
      }
      return true;
    case Context::devices:
    case Context::runtime:
      runtime_->malformed = true;
      return true;
    default:
      return true;
    }
  }

  bool pop() {
    if (!stack_.empty())
      stack_.pop_back();
    return true;
  }

  std::vector<Context> stack_;
  RawRuntime *runtime_ = nullptr;
  Field field_ = Field::other;
  bool rootKeyIsDevices_ = false;
  bool sawRoot_ = false;
  bool sawDevices_ = false;
  bool devicesMalformed_ = false;
};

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
  ListingReader reader;
  if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader) || !reader.shapeIsValid())
    return std::nullopt;

  // Newest runtime first, so that its simulator stands for a shared name.
  using Runtime = std::pair<const std::string *, RawRuntime *>;
  std::vector<Runtime> runtimes;
  runtimes.reserve(reader.runtimes.size());
  for (auto &[identifier, runtime] : reader.runtimes)
    runtimes.emplace_back(&identifier, &runtime);
  std::stable_sort(runtimes.begin(), runtimes.end(),
                   [](const Runtime &a, const Runtime &b) { return compareNumeric(*a.first, *b.first) > 0; });

  // Grouped by name under canonical equivalence: simulators whose names
  // differ only in Unicode composition answer to the same name.
  std::map<std::string, std::vector<Candidate>> groups;
  for (const auto &[identifier, runtime] : runtimes) {
    // Lowest udid first within a runtime; equal udids keep their order.
    auto &devices = runtime->devices;
    std::stable_sort(devices.begin(), devices.end(), [](const RawDevice &a, const RawDevice &b) {
      return std::string_view(a.udid ? *a.udid : std::string()) <
             std::string_view(b.udid ? *b.udid : std::string());
    });
    for (const RawDevice &device : devices) {
      if (!device.name || !device.udid || device.unavailable)
        continue;
      groups[canonicalDeviceName(*device.name)].push_back(Candidate{
          .name = *device.name,
          .udid = *device.udid,
          .booted = device.state == "Booted",
          .isShutdown = device.state == "Shutdown",
          .pool = suggestedPool(*identifier, device.deviceType ? *device.deviceType : *device.name),
      });
    }
  }

  std::vector<SimDevice> result;
  result.reserve(groups.size());
  for (const auto &[key, group] : groups) {
    auto chosen = std::find_if(group.begin(), group.end(), [](const Candidate &c) { return c.booted; });
    if (chosen == group.end())
      chosen = group.begin();
    // The name as the chosen simulator carries it.
    result.push_back(SimDevice{
        .name = std::string(chosen->name),
        .udid = std::string(chosen->udid),
        .booted = chosen->booted,
        .isShutdown = chosen->isShutdown,
        .pool = chosen->pool,
        .isAmbiguous = group.size() > 1,
    });
  }
  // Name order of the names as shown; it differs from the order of the keys
  // only where a name is not in its composed form.
  std::stable_sort(result.begin(), result.end(),
                   [](const SimDevice &a, const SimDevice &b) { return a.name < b.name; });
  return result;
}

std::vector<SimDevice> parseSimctl(std::string_view bytes) {
  return decodeSimctl(bytes).value_or(std::vector<SimDevice>{});
}

std::optional<std::vector<SimDevice>> simulators() {
  if (!Tools::simulatorsCanExist())
    return std::vector<SimDevice>{};
  auto result = Shell::runAllowingFailure(Tools::paths().xcrun, {"simctl", "list", "devices", "-j"}, 30,
                                          Shell::xcodeEnvironment());
  if (!result || result->status != 0)
    return std::nullopt;
  return decodeSimctl(result->output);
}

} // namespace korvel::Devices
