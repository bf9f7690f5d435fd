#include "tests/support/ed25519_signer.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/crypto.h"

namespace orvane::test {

ed25519Signer ed25519Signer::generate() {
  std::array<std::uint8_t, 32> seed{};
  randomBytes(seed);
  return fromSeed(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
}

ed25519Signer ed25519Signer::fromSeed(std::string_view seed) {
  if (seed.size() != 32) throw std::invalid_argument("an Ed25519 seed is 32 bytes");
  ed25519Signer s;
  s.seed_ = std::string(seed);
  s.public_ = ed25519PublicKeyOf(seed);
  return s;
}

std::string ed25519Signer::sign(std::string_view message) const { return ed25519Sign(seed_, message); }

}  // namespace orvane::test
