#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace blorp {

// Decodes %XX escapes (either letter case). Nothing when an escape is cut short or not
// hexadecimal; the bytes are returned as they decode, UTF-8 or not.
std::optional<std::string> percentDecode(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

} // namespace blorp
