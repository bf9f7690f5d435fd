// SHA-256, Ed25519 verification and the secure random source (libgcrypt underneath).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

using sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256.
class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void update(std::span<const char> data);
  void update(std::string_view data) { update(std::span<const char>(data.data(), data.size())); }
  // The digest of everything fed so far; the hash must not be used afterwards.
  sha256Digest finish();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

sha256Digest sha256Of(std::string_view data);
// 64 lower-case hex digits.
std::string digestText(const sha256Digest& digest);

// Ed25519 (RFC 8032, pure) verification of `signature` over `message` under `publicKey`.
// Wrong lengths, S >= L and small-order keys are refused.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// True for the encodings of the eight points of small order (canonical or not).
bool ed25519SmallOrder(std::string_view point);

// Fills `out` from the cryptographically secure random source.
void randomBytes(std::span<std::uint8_t> out);

}  // namespace orvane
