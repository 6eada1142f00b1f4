#pragma once
// Path strings as the rest of core passes them around: plain absolute paths,
// no normalisation, "/" as the only separator.
#include <string>
#include <string_view>

namespace korvel::Paths {

// a + "/" + b, without doubling a "/" that a already ends with.
std::string join(std::string_view a, std::string_view b);
// Everything before the last component ("/a/b/c" -> "/a/b"; "/a" -> "/").
std::string parent(std::string_view path);
// The last component ("/a/b/c" -> "c"; trailing slashes ignored).
std::string lastComponent(std::string_view path);
// The user's home folder: $HOME when it is absolute, else the password database.
std::string home();

} // namespace korvel::Paths
