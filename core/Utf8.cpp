#include "core/Utf8.hpp"

namespace korvel::Utf8 {

std::string decodeLossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t size = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < size) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (the later ones are
    // always 80..BF), as the well-formed sequences of UTF-8 are defined.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      length = 3;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    }
    if (length == 0) {
      text += replacement;
      ++i;
      continue;
    }
    // The longest valid start of a sequence is replaced by one U+FFFD; the
    // byte that broke it starts the next attempt.
    std::size_t taken = 1;
    while (taken < length && i + taken < size) {
      const unsigned char next = at(i + taken);
      const unsigned char min = taken == 1 ? low : 0x80;
      const unsigned char max = taken == 1 ? high : 0xBF;
      if (next < min || next > max)
        break;
      ++taken;
    }
    if (taken == length)
      text.append(bytes.substr(i, length));
    else
      text += replacement;
    i += taken;
  }
  return text;
}

bool isValid(std::string_view bytes) { return decodeLossy(bytes) == bytes; }

} // namespace korvel::Utf8
