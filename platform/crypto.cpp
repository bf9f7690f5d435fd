#include "platform/crypto.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/text.h"

namespace orvane {

namespace {
// libgcrypt must be initialised once before any use.
void ensureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}
}  // namespace

struct sha256::impl {
  gcry_md_hd_t hd = nullptr;
};

sha256::sha256() : impl_(std::make_unique<impl>()) {
  ensureGcrypt();
  // Only fails for an unknown algorithm or out of memory.
  if (gcry_md_open(&impl_->hd, GCRY_MD_SHA256, 0) != 0) std::abort();
}

sha256::~sha256() { gcry_md_close(impl_->hd); }

void sha256::update(std::span<const char> data) { gcry_md_write(impl_->hd, data.data(), data.size()); }

sha256Digest sha256::finish() {
  sha256Digest out{};
  const unsigned char* d = gcry_md_read(impl_->hd, GCRY_MD_SHA256);
  std::copy(d, d + out.size(), out.begin());
  return out;
}

sha256Digest sha256Of(std::string_view data) {
  ensureGcrypt();
  sha256Digest out{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

std::string digestText(const sha256Digest& digest) { return hexLower(digest); }

namespace {

using bytes32 = std::array<std::uint8_t, 32>;

bytes32 toBytes32(std::string_view s) {
  bytes32 out{};
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// a < b for 256-bit little-endian numbers.
bool lessLE(const bytes32& a, const bytes32& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr bytes32 kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The y coordinates (little-endian, sign bit clear) of the eight points of small
// order, with the two that also have a second, non-canonical encoding (y + p):
// 0 (order 4, also p), 1 (identity, also p + 1), p - 1 (order 2), and the two
// y values of the order-8 points. Clearing the sign bit first also covers the
// encodings of x = 0 with the sign bit set.
constexpr std::array<bytes32, 7> kSmallOrder = {{
    {0x00},
    {0x01},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
}};

bool smallOrder(bytes32 point) {
  point[31] &= 0x7f;
  for (const bytes32& s : kSmallOrder) {
    if (point == s) return true;
  }
  return false;
}

struct sexp {
  gcry_sexp_t p = nullptr;
  ~sexp() { gcry_sexp_release(p); }
};

}  // namespace

bool ed25519SmallOrder(std::string_view point) {
  return point.size() == 32 && smallOrder(toBytes32(point));
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  if (message.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  // libgcrypt accepts S >= L, which RFC 8032 refuses, and aborts the process on some
  // small-order keys: both are settled here before it sees them.
  if (!lessLE(toBytes32(signature.substr(32)), kOrder)) return false;
  if (smallOrder(toBytes32(publicKey))) return false;
  ensureGcrypt();
  sexp key, data, sig;
  if (gcry_sexp_build(&key.p, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                      static_cast<int>(publicKey.size()), publicKey.data()) != 0)
    return false;
  if (gcry_sexp_build(&data.p, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.p, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  return gcry_pk_verify(sig.p, data.p, key.p) == 0;
}

void randomBytes(std::span<std::uint8_t> out) {
  ensureGcrypt();
  gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

}  // namespace orvane
