/*
 * Reads a whole file only when the opened descriptor is a regular file, and caps how much it
 * keeps.
 */
#include "core/OutsideFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/PrivateState.hpp"

namespace korvel::OutsideFile {

namespace {
[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }
} // namespace

std::string read(const std::string &path, std::size_t maxBytes) {
  // O_NONBLOCK stops the open from waiting on a FIFO that has no writer. The fstat then checks the
  // opened descriptor, not the path.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throwErrno(errno);
  FileHandle handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throwErrno(errno);
  if (!S_ISREG(st.st_mode))
    throwErrno(EINVAL);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      // The size is checked after each append, so up to one 64 KiB buffer past maxBytes is read
      // before EFBIG is thrown. A maxBytes of 0 accepts only an empty file.
      if (bytes.size() > maxBytes)
        throwErrno(EFBIG);
    } else if (got == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throwErrno(errno);
    }
  }
}

} // namespace korvel::OutsideFile
