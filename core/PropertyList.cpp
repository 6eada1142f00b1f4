#include "core/PropertyList.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace korvel::PropertyList {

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

} // namespace korvel::PropertyList
