/*
 * Lists Android virtual devices and tells which of them are running. AndroidPaths resolves the
 * SDK, AVD folder and tool paths from the configuration, a snapshot of the environment and the
 * home folder, recomputing them on each call. androidInventory runs the emulator's -list-avds,
 * reads "-avd NAME" from pgrep's command lines, and when asked queries adb for each running
 * emulator's AVD name to attach its serial and transport id. The three sources are joined by
 * canonicalDeviceName, and the byte scanners split and trim tool output on Unicode line breaks and
 * spaces in UTF-8.
 */
#include "core/AndroidDevices.hpp"

#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "core/Config.hpp"
#include "core/Decimal.hpp"
#include "core/DeviceKinds.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/Tools.hpp"

// The process environment, walked by processEnvironment.
extern char **environ;

namespace korvel::Devices {

namespace {

// Seconds allowed for each tool run.
constexpr double toolTimeout = 30;

// Tool output reaches us as valid UTF-8 (the runner replaces invalid bytes),
// so a character test needs only look at lead bytes: they never occur inside
// another character, which lets the scanners below step byte by byte.

// Byte length of the line break that starts at i, or 0. "\r\n" counts as two
// breaks with an empty line between them, which the callers drop anyway.
std::size_t lineBreakAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\r' || c == '\v' || c == '\f')
    return 1;
  // The bounds check keeps a sequence cut off at the end of the text from matching.
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) // U+0085
    return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto d = static_cast<unsigned char>(s[i + 2]);
    if (d == 0xA8 || d == 0xA9) // U+2028, U+2029
      return 3;
  }
  return 0;
}

// Byte length of the blank (tab or a Unicode space separator) at i, or 0.
std::size_t blankAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || c == '\t')
    return 1;
  // at reads 0 past the end, which matches no byte tested, so a truncated sequence is never a
  // blank.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && at(1) == 0xA0) // U+00A0
    return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) // U+1680
    return 3;
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) // U+2000-200A, U+202F
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) // U+205F
    return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) // U+3000
    return 3;
  return 0;
}

// Callers advance by this length, so a multi-byte space is stepped over whole.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
  if (std::size_t n = blankAt(s, i))
    return n;
  return lineBreakAt(s, i);
}

// Runs of white space separate words and are not kept, so "emulator-5554\tdevice product:x" gives
// three words and an all-white line gives none.
std::vector<std::string_view> splitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (std::size_t n = whiteSpaceAt(line, i)) {
      i += n;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && whiteSpaceAt(line, i) == 0)
      ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = whiteSpaceAt(text, start);
    if (n == 0)
      break;
    start += n;
  }
  text.remove_prefix(start);
  // Scan forward for the end of the last non-blank character, since a
  // multi-byte blank cannot be recognised from its last byte.
  std::size_t end = 0, i = 0;
  // end always sits just past the last non-white byte seen, so "Pixel" followed by an ideographic
  // space trims to "Pixel".
  while (i < text.size()) {
    if (std::size_t n = whiteSpaceAt(text, i)) {
      i += n;
    } else {
      ++i;
      end = i;
    }
  }
  return text.substr(0, end);
}

bool isEmulatorSerial(std::string_view serial) {
  constexpr std::string_view prefix = "emulator-";
  // "emulator-5554" passes; "emulator-" and "emulator-55a4" do not.
  if (!serial.starts_with(prefix) || serial.size() == prefix.size())
    return false;
  for (char c : serial.substr(prefix.size()))
    if (c < '0' || c > '9')
      return false;
  return true;
}

bool isExecutableFile(const std::string &path) {
  struct stat info {};
  // stat follows symbolic links, so a link to an executable counts while a directory does not;
  // access checks that this process may run it.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

Shell::Environment processEnvironment() {
  Shell::Environment environment;
  for (char **entry = environ; entry && *entry; ++entry) {
    std::string_view pair(*entry);
    auto equals = pair.find('=');
    // Entries without '=' are skipped, and emplace keeps the first value when a name repeats.
    if (equals == std::string_view::npos)
      continue;
    environment.emplace(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)));
  }
  return environment;
}

nlohmann::json currentConfiguration() {
  try {
    auto map = Config::read(PrivateState::stateDirectory());
    // A readable value that is not an object also ends in the empty object.
    if (map.is_object())
      return map;
  } catch (...) {
    // An unreadable configuration means no configured paths, not a failure.
  }
  return nlohmann::json::object();
}

// Absent, empty and relative values all fail.
bool isAbsolute(const std::optional<std::string> &value) { return value && value->starts_with('/'); }

} // namespace

// ----- paths

AndroidPaths::AndroidPaths()
    : environment(processEnvironment()), configuration(currentConfiguration()), home(Paths::home()) {}

// Takes all three inputs as given, without reading the process environment or the configuration
// file.
AndroidPaths::AndroidPaths(Shell::Environment environment_, nlohmann::json configuration_, std::string home_)
    : environment(std::move(environment_)), configuration(std::move(configuration_)), home(std::move(home_)) {
}

namespace {

std::optional<std::string> environmentValue(const AndroidPaths &paths, const std::string &name) {
  auto it = paths.environment.find(name);
  if (it == paths.environment.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::string> configuredString(const AndroidPaths &paths, const char *key) {
  if (!paths.configuration.is_object())
    return std::nullopt;
  auto it = paths.configuration.find(key);
  if (it == paths.configuration.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// The first candidate that is present and absolute; empty and relative values
// are passed over.
std::optional<std::string> firstAbsolute(std::initializer_list<std::optional<std::string>> candidates) {
  for (const auto &candidate : candidates)
    if (isAbsolute(candidate))
      return *candidate;
  return std::nullopt;
}

} // namespace

std::string AndroidPaths::sdk() const {
  // Precedence is androidHome in the configuration, then ANDROID_HOME, then ANDROID_SDK_ROOT; with
  // ANDROID_HOME="sdk" and nothing else set, the relative value is passed over and the home
  // default wins.
  if (auto found =
          firstAbsolute({configuredString(*this, "androidHome"), environmentValue(*this, "ANDROID_HOME"),
                         environmentValue(*this, "ANDROID_SDK_ROOT")}))
    return *found;
  return home + "/Library/Android/sdk";
}

std::string AndroidPaths::avdHome() const {
  if (auto found = firstAbsolute(
          {configuredString(*this, "androidAvdHome"), environmentValue(*this, "ANDROID_AVD_HOME")}))
    return *found;
  // These two name the folder above avd, so ANDROID_USER_HOME=/x with nothing more specific gives
  // /x/avd.
  auto base = firstAbsolute(
      {environmentValue(*this, "ANDROID_EMULATOR_HOME"), environmentValue(*this, "ANDROID_USER_HOME")});
  return base.value_or(home + "/.android") + "/avd";
}

Shell::Environment AndroidPaths::emulatorEnvironment() const {
  // Starts from Shell::localEnvironment rather than the stored snapshot; only the two home
  // variables are copied across, and only when absolute, then the three resolved paths are set so
  // the emulator uses the same folders this code reads.
  auto result = Shell::localEnvironment();
  for (const char *name : {"ANDROID_EMULATOR_HOME", "ANDROID_USER_HOME"})
    if (auto value = environmentValue(*this, name); isAbsolute(value))
      result[name] = *value;
  const std::string sdkPath = sdk();
  result["ANDROID_HOME"] = sdkPath;
  result["ANDROID_SDK_ROOT"] = sdkPath;
  result["ANDROID_AVD_HOME"] = avdHome();
  return result;
}

std::string AndroidPaths::emulator() const { return sdk() + "/emulator/emulator"; }

std::string AndroidPaths::adb() const { return sdk() + "/platform-tools/adb"; }

// ----- parsing

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, i = 0;
  // Empty lines are dropped, so "a\r\n\nb" gives "a" and "b"; a last line with no break is kept.
  while (i < text.size()) {
    if (std::size_t n = lineBreakAt(text, i)) {
      if (i > start)
        lines.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

std::set<std::string> parseRunningAVDs(std::string_view text) {
  std::set<std::string> names;
  constexpr std::string_view flag = "-avd";
  for (std::string_view line : splitLines(text)) {
    // The first "-avd" followed by blanks and then a non-blank run.
    for (std::size_t at = line.find(flag); at != std::string_view::npos; at = line.find(flag, at + 1)) {
      std::size_t i = at + flag.size();
      const std::size_t afterFlag = i;
      while (i < line.size()) {
        std::size_t n = whiteSpaceAt(line, i);
        if (n == 0)
          break;
        i += n;
      }
      if (i == afterFlag || i == line.size())
        continue;
      const std::size_t start = i;
      while (i < line.size() && whiteSpaceAt(line, i) == 0)
        ++i;
      names.emplace(line.substr(start, i - start));
      // Only the first name on a line is taken; the set drops duplicates across lines.
      break;
    }
  }
  names.erase(std::string());
  return names;
}

std::optional<AndroidEndpoint> parseAdbDeviceLine(std::string_view line) {
  auto words = splitWords(line);
  // Only lines whose state word is "device" and whose serial is an emulator's pass, so offline or
  // unauthorized emulators and other serials are skipped.
  if (words.size() < 3 || words[1] != "device" || !isEmulatorSerial(words[0]))
    return std::nullopt;
  constexpr std::string_view key = "transport_id:";
  // The first transport_id word decides: "emulator-5554 device product:sdk transport_id:3" gives
  // serial emulator-5554 with id 3, while an id that does not parse or is below 1 rejects the
  // whole line.
  for (std::string_view word : words) {
    if (!word.starts_with(key))
      continue;
    auto id = Decimal::parseInt64(word.substr(key.size()));
    if (!id || *id < 1)
      return std::nullopt;
    return AndroidEndpoint{std::string(words[0]), *id};
  }
  return std::nullopt;
}

// ----- tools

std::map<std::string, std::set<AndroidEndpoint>> runningAndroidEndpoints(const AndroidPaths &paths) {
  std::map<std::string, std::set<AndroidEndpoint>> result;
  const std::string adb = paths.adb();
  auto adbRun = [&](std::vector<std::string> arguments) {
    // The localADB arguments go before each command's own.
    arguments.insert(arguments.begin(), localADB.begin(), localADB.end());
    return Shell::runAllowingFailure(adb, arguments, toolTimeout, Shell::localEnvironment());
  };

  auto listing = adbRun({"devices", "-l"});
  if (!listing || listing->status != 0)
    return result;
  auto lines = splitLines(listing->output);
  // Starts at 1 to skip adb's header line.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto endpoint = parseAdbDeviceLine(lines[i]);
    if (!endpoint)
      continue;
    // Asks the emulator itself for its AVD name; a failing answer skips only that emulator.
    auto answer = adbRun({"-s", endpoint->serial, "emu", "avd", "name"});
    if (!answer || answer->status != 0)
      continue;
    auto answerLines = splitLines(answer->output);
    if (answerLines.empty())
      continue;
    // Only the first non-empty line of the answer is taken as the name, trimmed of white space.
    std::string_view name = trimWhiteSpace(answerLines.front());
    if (name.empty())
      continue;
    // Two serials reporting the same name both go into that name's set.
    result[std::string(name)].insert(std::move(*endpoint));
  }
  return result;
}

std::optional<std::vector<AndroidDevice>> androidInventory(const AndroidPaths &paths, bool identifyRunning) {
  const std::string emulator = paths.emulator();
  // A missing or non-executable emulator, a failing listing or a failing pgrep give nullopt rather
  // than an empty list.
  if (!isExecutableFile(emulator))
    return std::nullopt;
  auto listing =
      Shell::runAllowingFailure(emulator, {"-list-avds"}, toolTimeout, paths.emulatorEnvironment());
  if (!listing || listing->status != 0)
    return std::nullopt;
  std::vector<std::string> avds;
  for (std::string_view line : splitLines(listing->output))
    if (!line.starts_with("INFO"))
      avds.emplace_back(line);

  // procps' pgrep prints only process names with -l; -a prints the whole
  // command line, which is where "-avd NAME" is.
  auto processes = Shell::runAllowingFailure(Tools::paths().pgrep, {"-af", "qemu-system"}, toolTimeout,
                                             Shell::localEnvironment());
  // pgrep exits 1 when no process matches, which here means nothing is running rather than an
  // error.
  if (!processes || (processes->status != 0 && processes->status != 1))
    return std::nullopt;
  const auto running = parseRunningAVDs(processes->output);

  // The three tools each spell the names themselves: join them under
  // canonical equivalence.
  std::set<std::string> runningNames;
  for (const auto &name : running)
    runningNames.insert(canonicalDeviceName(name));
  std::map<std::string, std::set<AndroidEndpoint>> endpoints;
  // adb is asked only when pgrep saw a running emulator; merge moves endpoints under one key when
  // two spellings canonicalize alike.
  if (identifyRunning && !running.empty())
    for (auto &[name, answering] : runningAndroidEndpoints(paths))
      endpoints[canonicalDeviceName(name)].merge(answering);

  std::vector<AndroidDevice> devices;
  devices.reserve(avds.size());
  for (auto &avd : avds) {
    AndroidDevice device;
    // The key is taken before avd is moved into the device.
    const std::string key = canonicalDeviceName(avd);
    auto found = endpoints.find(key);
    // A device counts as booted if either pgrep or adb saw it; the endpoint is set only when
    // exactly one serial answered for the name, so an ambiguous name gets none.
    device.booted = runningNames.contains(key) || found != endpoints.end();
    if (found != endpoints.end() && found->second.size() == 1)
      device.endpoint = *found->second.begin();
    device.avd = std::move(avd);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<AndroidDevice> androidDevices() {
  // Uses the live environment and configuration and skips adb; any failure yields an empty list,
  // the same as having no AVDs.
  return androidInventory(AndroidPaths(), false).value_or(std::vector<AndroidDevice>{});
}

} // namespace korvel::Devices
