#pragma once
// Text from outside (tool output, arguments, file names) made into valid
// UTF-8, the way the platform's decoder repairs it.
#include <string>
#include <string_view>

namespace korvel::Utf8 {

// Each invalid sequence (its longest valid start, or a single stray byte)
// becomes one U+FFFD; everything else is kept byte for byte.
std::string decodeLossy(std::string_view bytes);

// Whether bytes are well-formed UTF-8, so that decodeLossy keeps them as they are.
bool isValid(std::string_view bytes);

} // namespace korvel::Utf8
