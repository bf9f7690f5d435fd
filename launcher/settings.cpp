// Compiled once per set of built-in settings (cmake: orvane_core_library).
#include "launcher/settings.h"

#include "orvane_settings.h"

namespace orvane::settings {

std::string_view feedOrigin() { return kFeedOrigin; }
std::string_view feedKeyHex() { return kFeedKeyHex; }
std::string_view objectBase() { return kObjectBase; }

}  // namespace orvane::settings
