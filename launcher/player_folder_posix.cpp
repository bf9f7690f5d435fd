/*
 * Reads LocalAppData from the environment; set but empty, it gives an empty string.
 */
#include "launcher/player_folder.h"

#include <cstdlib>

namespace orvane {

std::optional<std::string> localAppData() {
  const char* v = std::getenv("LocalAppData");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace orvane
