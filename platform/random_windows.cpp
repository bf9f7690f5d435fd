#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "platform/crypto.h"

namespace orvane {

void randomBytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    std::abort();  // the system's source does not fail
  }
}

}  // namespace orvane
