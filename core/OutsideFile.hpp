#pragma once
// Reading a file that a user or another tool controls (an AVD description,
// an Info.plist, a LaunchAgent): it may be anything, so the read must neither
// block nor grow without bound.
#include <cstddef>
#include <string>

namespace korvel::OutsideFile {

// The whole contents of a regular file (links followed), opened without
// blocking so a FIFO in its place cannot hang the caller. Throws
// std::system_error: the open's error, EINVAL for something that is not a
// regular file (a FIFO, a device such as /dev/zero, a folder), EFBIG past
// maxBytes.
std::string read(const std::string &path, std::size_t maxBytes);

} // namespace korvel::OutsideFile
