#pragma once
// Replacing a file that is not private state (the LaunchAgent property list,
// the desktop autostart entry): a temporary file beside it, renamed over the
// old one, so a reader never sees half a file and a link in the file's place
// is replaced rather than written through.
#include <string>

namespace korvel::AtomicFile {

// Writes bytes to a new temporary file in path's folder, sets its mode and
// renames it onto path. The temporary never survives a failure. Throws
// std::system_error.
void replace(const std::string &path, const std::string &bytes, unsigned mode = 0644);

} // namespace korvel::AtomicFile
