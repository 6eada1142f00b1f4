/*
 * Turns the login switch on or off by writing or removing a LaunchAgent property list and, on
 * non-Apple builds, an XDG autostart desktop entry, and by removing or leaving an empty login-off
 * marker in the state directory. setEnabled runs each step inside ignoringErrors, so one failed
 * write still lets the later steps run. isEnabled looks only at the LaunchAgent file. The
 * autostart entry's Exec line comes from execValue, which first checks the path with isValidUTF8
 * and then applies the entry's quoting and string escapes.
 */
#include "core/LoginItem.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AtomicFile.hpp"
#include "core/Config.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/PropertyList.hpp"

namespace korvel::LoginItem {

namespace {

// The lead byte fixes the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
// 11110xxx is 4. Any other lead byte, such as a stray continuation byte 10xxxxxx or 0xF8 and
// above, gives length 0 and fails.
bool isValidUTF8(const std::string &text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size())
      return false;
    // The lead byte keeps its low 7 - length bits: the mask is 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    unsigned codePoint = length == 1 ? byte : byte & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    static constexpr unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: C0 80 decodes to 0, which is below the 0x80 minimum for two bytes, so it is refused
    // as overlong. ED A0 80 decodes to 0xD800, a surrogate.
    if (codePoint < smallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

// exec is inserted unchanged. Callers pass it already run through execValue, whose escapes keep it
// on the single Exec line.
std::string desktopEntry(const std::string &exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Korvel\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// With RunAtLoad true, launchd runs "/usr/bin/open -a <bundle path>" at login. The Label is the
// bundle identifier, the same one launchAgentPath puts in the file name.
void writeLaunchAgent(const std::string &path, const BundleInfo &bundle) {
  PropertyList::Value dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "Label", plist_new_string(BundleInfo::identifier));
  plist_t arguments = plist_new_array();
  plist_array_append_item(arguments, plist_new_string("/usr/bin/open"));
  plist_array_append_item(arguments, plist_new_string("-a"));
  plist_array_append_item(arguments, plist_new_string(bundle.bundlePath.c_str()));
  plist_dict_set_item(dict.get(), "ProgramArguments", arguments);
  plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(1));
  AtomicFile::replace(path, PropertyList::toXML(dict.get()));
}

// When there is no executable path, or execValue refuses it, nothing is written and any existing
// entry is left as it was.
void writeAutostart(const BundleInfo &bundle) {
  if (bundle.executablePath.empty())
    return;
  auto exec = execValue(bundle.executablePath);
  if (!exec)
    return;
  const std::string path = autostartPath();
  std::error_code ignored;
  // If the folder cannot be created, the replace below throws, and setEnabled's ignoringErrors
  // swallows that.
  std::filesystem::create_directories(Paths::parent(path), ignored);
  AtomicFile::replace(path, desktopEntry(*exec));
}

// Only std::exception is caught, which lets each step of setEnabled fail without stopping the ones
// after it.
template <typename Step> void ignoringErrors(Step &&step) {
  try {
    step();
  } catch (const std::exception &) {
  }
}

} // namespace

std::string launchAgentPath(const std::string &home) {
  return Paths::join(home, std::string("Library/LaunchAgents/") + BundleInfo::identifier + ".plist");
}

std::string autostartPath() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME is ignored and ~/.config is used instead.
  std::string folder =
      config && config[0] == '/' ? std::string(config) : Paths::join(Paths::home(), ".config");
  return Paths::join(folder, std::string("autostart/") + BundleInfo::identifier + ".desktop");
}

// This holds on Linux too, because setEnabled writes the LaunchAgent on every platform.
bool isEnabled() {
  struct stat st {};
  return ::stat(launchAgentPath(Paths::home()).c_str(), &st) == 0;
}

void setEnabled(bool enabled) { setEnabled(enabled, BundleInfo::main()); }

void setEnabled(bool enabled, const BundleInfo &bundle) {
  const std::string agent = launchAgentPath(Paths::home());
  if (enabled) {
    std::error_code ignored;
    std::filesystem::create_directories(Paths::parent(agent), ignored);
    ignoringErrors([&] { writeLaunchAgent(agent, bundle); });
#ifndef __APPLE__
    ignoringErrors([&] { writeAutostart(bundle); });
#endif
    ignoringErrors([] { ::unlink(Config::loginOffMarker().c_str()); });
    return;
  }
  ::unlink(agent.c_str());
#ifndef __APPLE__
  ignoringErrors([] { ::unlink(autostartPath().c_str()); });
#endif
  // The marker is written only after the state directory has been made a private 0700 folder. A
  // failure in either step is swallowed.
  ignoringErrors([] {
    PrivateState::prepareDirectory(PrivateState::stateDirectory());
    // Replaced through a temporary and rename: a link in its place is
    // replaced, never followed.
    AtomicFile::replace(Config::loginOffMarker(), "");
  });
}

// Example: /a$b%c is first quoted as "/a\$b%c" (with the surrounding quotes), then the escape pass
// doubles the backslash and the percent sign, giving "/a\\$b%%c".
std::optional<std::string> execValue(const std::string &program) {
  if (!isValidUTF8(program))
    return std::nullopt;
  std::string quoted = "\"";
  for (char c : program) {
    auto byte = static_cast<unsigned char>(c);
    // Other control bytes and DEL have no escape in this scheme, so they make the result absent.
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F)
      return std::nullopt;
    // Inside double quotes these four characters must be preceded by a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Field codes first ("%%" is a literal "%"), then the escapes every string
  // value gets, which are undone before the quoting is read.
  std::string out;
  for (char c : quoted) {
    switch (c) {
    case '%':
      out += "%%";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace korvel::LoginItem
