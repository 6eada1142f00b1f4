/*
 * Replaces a file by writing a hidden temporary beside it and renaming it over the target. The
 * bytes are written with retries after interruption, the descriptor is closed with its error
 * checked, and only then is the rename done. A scope guard unlinks the temporary if anything
 * throws first.
 */
#include "core/AtomicFile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/Paths.hpp"
#include "core/PrivateState.hpp"

namespace korvel::AtomicFile {

namespace {
[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }
} // namespace

void replace(const std::string &path, const std::string &bytes, unsigned mode) {
  // Example: "/a/b/agent.plist" gives "/a/b/.agent.plist-XXXXXX". Staying in the same folder keeps
  // the rename on one file system, where rename can work.
  std::string pattern = Paths::join(Paths::parent(path), "." + Paths::lastComponent(path) + "-XXXXXX");
  std::vector<char> temporary(pattern.begin(), pattern.end());
  // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
  temporary.push_back('\0');
  // mkostemp creates with O_EXCL, so it never opens an existing file or link.
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    throwErrno(errno);
  FileHandle handle(fd);
  bool renamed = false;
  struct RemoveTemporary {
    const char *name;
    const bool &renamed;
    // renamed is set only after the rename succeeds, so any throw before it removes the temporary.
    // After the rename the name is the target itself and must stay.
    ~RemoveTemporary() {
      if (!renamed)
        ::unlink(name);
    }
  } cleanup{temporary.data(), renamed};

  // mkostemp creates the file with mode 0600, and fchmod is not reduced by the umask, so the file
  // gets exactly the requested mode.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
    throwErrno(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write only advances done, and the loop writes the remainder.
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR)
        continue;
      throwErrno(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  // The close is checked here so that a failure it reports throws before the rename can publish an
  // incomplete file.
  if (::close(handle.release()) != 0)
    throwErrno(errno);
  if (::rename(temporary.data(), path.c_str()) != 0)
    throwErrno(errno);
  renamed = true;
}

} // namespace korvel::AtomicFile
