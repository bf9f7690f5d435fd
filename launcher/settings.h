// The values this build compiles in: the feed's origin and key, and the base name of
// the update gate and play slots. Only settings.cpp sees the generated header, so that
// the product and the end-to-end program share every other object and differ in one.
#pragma once

#include <string_view>

namespace orvane::settings {

std::string_view feedOrigin();  // "https://host[:port]", the feed's only origin
std::string_view feedKeyHex();  // the publisher's Ed25519 key, hex-encoded
std::string_view objectBase();  // e.g. "OrvaneOnline.1"

}  // namespace orvane::settings
