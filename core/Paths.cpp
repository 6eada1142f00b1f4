/*
 * Path helpers that only work on strings, plus the home-folder lookup.
 */
#include "core/Paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace korvel::Paths {

std::string join(std::string_view a, std::string_view b) {
  std::string out(a);
  // An empty a still gets the separator: join("", "x") is "/x".
  if (out.empty() || out.back() != '/')
    out += '/';
  out += b;
  return out;
}

static std::string_view trimTrailingSlashes(std::string_view path) {
  // At least one character is kept, so "/" and "///" both become "/".
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

std::string parent(std::string_view path) {
  path = trimTrailingSlashes(path);
  auto slash = path.rfind('/');
  // A bare name has no folder part, so parent("a") is ".".
  if (slash == std::string_view::npos)
    return ".";
  if (slash == 0)
    return "/";
  return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
  path = trimTrailingSlashes(path);
  auto slash = path.rfind('/');
  // "/" is its own last component.
  if (slash == std::string_view::npos || path == "/")
    return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string home() {
  if (const char *value = std::getenv("HOME"); value && value[0] == '/')
    return value;
  // Falls back to the effective user's password entry, and then to "/".
  if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_dir)
    return entry->pw_dir;
  return "/";
}

} // namespace korvel::Paths
