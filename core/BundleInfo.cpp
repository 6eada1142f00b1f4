#include "core/BundleInfo.hpp"

#include <exception>
#include <unistd.h>
#include <vector>

#include "core/Paths.hpp"
#include "core/PropertyList.hpp"

namespace korvel {

namespace {

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ownExecutable() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0)
      return {};
    if (static_cast<std::size_t>(got) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(got));
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace

BundleInfo BundleInfo::main() { return forExecutable(ownExecutable()); }

BundleInfo BundleInfo::forExecutable(const std::string &executablePath) {
  BundleInfo info;
  info.executablePath = executablePath;
  if (executablePath.empty())
    return info;
  const std::string macOS = Paths::parent(executablePath);
  const std::string contents = Paths::parent(macOS);
  const std::string app = Paths::parent(contents);
  if (Paths::lastComponent(macOS) == "MacOS" && Paths::lastComponent(contents) == "Contents" &&
      endsWith(Paths::lastComponent(app), ".app")) {
    info.bundlePath = app;
    info.installCLI = readInstallCLI(Paths::join(contents, "Info.plist"));
  } else {
    info.bundlePath = macOS;
  }
  return info;
}

bool BundleInfo::readInstallCLI(const std::string &infoPlistPath) {
  PropertyList::Value root;
  try {
    root = PropertyList::parse(PropertyList::readFile(infoPlistPath));
  } catch (const std::exception &) {
    return false;
  }
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
    return false;
  plist_t value = plist_dict_get_item(root.get(), "KorvelInstallCLI");
  if (!value || plist_get_node_type(value) != PLIST_BOOLEAN)
    return false;
  uint8_t flag = 0;
  plist_get_bool_val(value, &flag);
  return flag != 0;
}

} // namespace korvel
