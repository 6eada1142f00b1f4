#pragma once
// config.json in the state directory: the only settings store. Every change
// is a locked read-modify-write of the whole object, so keys written by one
// writer survive another's.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace korvel::Config {

// The file's top-level object (keys sorted). Empty when there is no file.
// Throws LeaseError, Json::ParseError, or std::system_error.
nlohmann::json read(const std::string &directory);

// prepareDirectory, lock, read, change, write. A throwing change leaves the
// file as it was.
void update(const std::string &directory, const std::function<void(nlohmann::json &)> &change);

// Lookups in the state directory's file; any error reads as a missing file.
std::optional<double> number(const std::string &key);
std::optional<std::string> string(const std::string &key);

// Merges the non-empty values into the state directory's file; with all three
// empty nothing is touched or created.
void configureInstall(const std::string &ombra, const std::string &sdk, const std::string &avdHome);

// The state directory + "login-off".
std::string loginOffMarker();

} // namespace korvel::Config
