#pragma once
// Opening the application at login. The LaunchAgent property list in the
// user's LaunchAgents folder is the switch the menu reads; turning it off
// also leaves the "login-off" marker in the state directory. Linux has no
// launchd, so the same switch writes or removes an XDG autostart entry that
// runs the executable.
#include <optional>
#include <string>

#include "core/BundleInfo.hpp"

namespace korvel::LoginItem {

// home + "Library/LaunchAgents/" + the bundle identifier + ".plist".
std::string launchAgentPath(const std::string &home);
// $XDG_CONFIG_HOME (when absolute, else ~/.config) + "/autostart/" + the
// bundle identifier + ".desktop".
std::string autostartPath();

// On exactly when the LaunchAgent property list exists.
bool isEnabled();

// Writes (true) or removes (false) the LaunchAgent and the autostart entry;
// true removes the marker, false creates it. Never reports an error: the
// state on disk is what the next look at it shows.
void setEnabled(bool enabled);
void setEnabled(bool enabled, const BundleInfo &bundle);

// The Exec value that runs exactly this program path with no arguments:
// quoted, with the desktop entry's quoting and string escapes applied.
// Absent for text an entry cannot carry (invalid UTF-8, control characters
// other than tab, newline and carriage return).
std::optional<std::string> execValue(const std::string &program);

} // namespace korvel::LoginItem
