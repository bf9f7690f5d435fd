// An Ed25519 signer for tests and tools (libgcrypt underneath).
#pragma once

#include <string>
#include <string_view>

namespace orvane::test {

class ed25519Signer {
 public:
  // A fresh key from the secure random source.
  static ed25519Signer generate();
  // The key of a 32-byte RFC 8032 secret (seed).
  static ed25519Signer fromSeed(std::string_view seed);

  const std::string& seed() const { return seed_; }
  const std::string& publicKey() const { return public_; }  // 32 bytes
  // The 64-byte pure Ed25519 signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  std::string seed_;
  std::string public_;
};

}  // namespace orvane::test
