/*
 * Reads and updates the JSON object kept in config.json in a state directory. read yields an empty
 * object when there is no file and throws for bytes that are not an object. update creates the
 * directory, takes its lock, re-reads the file, applies the caller's change, and writes the whole
 * object back. The lookups go through readDefault, which turns any error into an empty object.
 * configureInstall merges only non-empty install paths through update.
 */
#include "core/Config.hpp"

#include <utility>
#include <vector>

#include "core/Json.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"

namespace korvel::Config {

namespace {
constexpr const char *fileName = "config.json";

nlohmann::json readDefault() {
  // Every exception is caught, including a failure to find the state directory, so the lookups
  // below answer nullopt instead of throwing.
  try {
    return read(PrivateState::stateDirectory());
  } catch (...) {
    return nlohmann::json::object();
  }
}
} // namespace

nlohmann::json read(const std::string &directory) {
  const std::string file = Paths::join(directory, fileName);
  auto bytes = PrivateState::read(file, true);
  if (!bytes)
    return nlohmann::json::object();
  auto value = Json::parseOrThrow(*bytes);
  // A bare number or string at the top level is not a JSON document here: a
  // parse failure, like an empty file. An array parses but is refused.
  if (!value.is_object() && !value.is_array())
    throw Json::ParseError();
  if (!value.is_object())
    throw LeaseError::unreadable(file);
  return value;
}

void update(const std::string &directory, const std::function<void(nlohmann::json &)> &change) {
  PrivateState::prepareDirectory(directory);
  withFileLock(Paths::join(directory, "lock"), lockWaitSeconds, true, [&] {
    // The file is read again under the lock, so the change applies to the latest contents rather
    // than a copy read earlier.
    auto map = read(directory);
    change(map);
    // The write runs only after change returns; an exception from change skips it.
    PrivateState::write(Json::write(map, Json::Style::pretty), Paths::join(directory, fileName));
  });
}

std::optional<double> number(const std::string &key) {
  auto map = readDefault();
  auto it = map.find(key);
  if (it == map.end())
    return std::nullopt;
  if (it->is_boolean())
    return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_number())
    return it->get<double>();
  return std::nullopt;
}

std::optional<std::string> string(const std::string &key) {
  auto map = readDefault();
  auto it = map.find(key);
  if (it == map.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

void configureInstall(const std::string &ombra, const std::string &sdk, const std::string &avdHome) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The pairs refer to the arguments. An empty value is skipped rather than written, so it never
  // overwrites a stored path. Example: ("", "/sdk", "") writes only androidHome.
  for (auto &[key, value] : {std::pair<const char *, const std::string &>{"ombraGitCommonDir", ombra},
                             {"androidHome", sdk},
                             {"androidAvdHome", avdHome}})
    if (!value.empty())
      pairs.emplace_back(key, value);
  // Returning here avoids creating the directory or taking the lock when there is nothing to
  // merge.
  if (pairs.empty())
    return;
  update(PrivateState::stateDirectory(), [&](nlohmann::json &map) {
    for (const auto &[key, value] : pairs)
      map[key] = value;
  });
}

std::string loginOffMarker() { return Paths::join(PrivateState::stateDirectory(), "login-off"); }

} // namespace korvel::Config
