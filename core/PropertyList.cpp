#include "core/PropertyList.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/PrivateState.hpp"

namespace korvel::PropertyList {

namespace {
[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }
} // namespace

Value parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX)
    return nullptr;
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  return Value(node);
}

std::string toXML(plist_t node) {
  char *xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (!xml)
    throw std::system_error(EINVAL, std::generic_category());
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

std::string readFile(const std::string &path, std::size_t maxBytes) {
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
      if (bytes.size() > maxBytes)
        throwErrno(EFBIG);
    } else if (got == 0) {
      return bytes;
    } else if (errno != EINTR) {
      throwErrno(errno);
    }
  }
}

} // namespace korvel::PropertyList
