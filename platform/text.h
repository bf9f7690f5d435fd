// Text conversions shared by both targets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvane {

// Lower-case hex, two digits per byte, high half first.
std::string hexLower(std::span<const std::uint8_t> bytes);

// ASCII lower-casing (other bytes unchanged).
std::string asciiLower(std::string_view text);

#ifdef _WIN32
// UTF-8 to UTF-16 for Windows calls. Fails on invalid UTF-8 and on a NUL inside the
// text, since the result is handed on as a NUL-terminated string.
Result<std::wstring> toWide(std::string_view text);
// UTF-16 from Windows back to UTF-8; unpaired surrogates fail.
Result<std::string> fromWide(std::wstring_view text);
#endif

}  // namespace orvane
