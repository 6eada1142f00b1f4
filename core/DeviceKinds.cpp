/*
 * Defines device-name comparison and the fixed names for device kinds and pools. Names are
 * compared by bytes first and NFC-normalized through ICU only when non-ASCII bytes are present.
 * The pools map to raw strings, titles, kinds and built-in default names held in function-local
 * statics. isOmbraSlot recognizes the sibling project's slot names by exact shape.
 */
#include "core/DeviceKinds.hpp"

#include <unicode/normalizer2.h>

namespace korvel {

namespace {

bool isASCII(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80)
      return false;
  return true;
}

} // namespace

std::string canonicalDeviceName(std::string_view name) {
  // ASCII is already in its normal form.
  if (isASCII(name))
    return std::string(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU cannot supply or apply normalization, the name comes back unchanged, so comparison
  // falls back to byte equality.
  if (U_FAILURE(status))
    return std::string(name);
  icu::UnicodeString normalized = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size()))), status);
  if (U_FAILURE(status))
    return std::string(name);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool sameDeviceName(std::string_view a, std::string_view b) {
  if (a == b)
    return true;
  // Two different ASCII strings can never be canonically equal. Example: "Dev iPhone" and "Dev
  // iphone" give false without calling ICU.
  if (isASCII(a) && isASCII(b))
    return false;
  return canonicalDeviceName(a) == canonicalDeviceName(b);
}

// Every kind other than ios maps to "android".
std::string_view rawValue(DeviceKind kind) { return kind == DeviceKind::ios ? "ios" : "android"; }

std::optional<DeviceKind> deviceKindFromRaw(std::string_view raw) {
  if (raw == "ios")
    return DeviceKind::ios;
  if (raw == "android")
    return DeviceKind::android;
  return std::nullopt;
}

namespace Devices {

std::string_view rawValue(Pool pool) {
  switch (pool) {
  case Pool::ios:
    return "ios";
  case Pool::duo:
    return "duo";
  case Pool::ipad:
    return "ipad";
  case Pool::android:
    return "android";
  }
  // Reached only for a value outside the four pools.
  return "ios";
}

std::optional<Pool> poolFromRaw(std::string_view raw) {
  // A linear search over allPools, so only the four raw names map back, matching by exact bytes.
  for (Pool pool : allPools)
    if (rawValue(pool) == raw)
      return pool;
  return std::nullopt;
}

DeviceKind kind(Pool pool) { return pool == Pool::android ? DeviceKind::android : DeviceKind::ios; }

std::string_view title(Pool pool) {
  switch (pool) {
  case Pool::ios:
    return "iPhone";
  case Pool::duo:
    return "Duo";
  case Pool::ipad:
    return "iPad";
  case Pool::android:
    return "Android";
  }
  return "iPhone";
}

// base, then base + separator + n for n up to count; the first name carries
// the number 1 only where firstNumbered says so.
static std::vector<std::string> numbered(const std::string &base, const std::string &separator, int count,
                                         bool firstNumbered) {
  std::vector<std::string> out;
  for (int n = 1; n <= count; ++n)
    out.push_back(n == 1 && !firstNumbered ? base : base + separator + std::to_string(n));
  return out;
}

const std::vector<std::string> &names(Pool pool) {
  // Each list is built on the first call and the same reference is returned afterwards.
  static const std::vector<std::string> iphone = numbered("Dev iPhone", " ", 5, true);
  static const std::vector<std::string> duo = {"Dev iPhone Duo"};
  static const std::vector<std::string> ipad = numbered("Dev iPad", " ", 3, false);
  static const std::vector<std::string> pixel = numbered("Dev_Pixel", "_", 4, false);
  switch (pool) {
  case Pool::ios:
    return iphone;
  case Pool::duo:
    return duo;
  case Pool::ipad:
    return ipad;
  case Pool::android:
    return pixel;
  }
  return iphone;
}

bool isOmbraSlot(DeviceKind kind, std::string_view name) {
  // The slot names are plain ASCII, so byte equality is the whole test.
  auto slotNumber = [&](std::string_view prefix) {
    // Exactly one digit 1 to 9 follows the prefix: "Ombra UI 1" matches, while "Ombra UI 10" and
    // "Ombra UI 0" do not.
    return name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
           name.back() >= '1' && name.back() <= '9';
  };
  if (kind == DeviceKind::ios)
    return slotNumber("Ombra UI ") || slotNumber("Ombra Duo ") || slotNumber("Ombra iPad ");
  if (name == "Pixel_9")
    return true;
  // Android slots are "Pixel_9" and "Pixel_9_2" through "Pixel_9_9"; "Pixel_9_1" is not a slot.
  return name.size() == 9 && name.substr(0, 8) == "Pixel_9_" && name.back() >= '2' && name.back() <= '9';
}

} // namespace Devices
} // namespace korvel
