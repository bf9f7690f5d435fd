// Ed25519 (RFC 8032, pure) on libgcrypt's big numbers, curve arithmetic and SHA-512.
//
// libgcrypt's own EdDSA entry points (gcry_pk_verify / gcry_pk_sign) cannot serve:
// they take the message inside an S-expression, whose data items are limited to
// 65,535 bytes (a longer message aborts the process), while a manifest may reach
// 16 MiB. They also accept S >= L and abort on some small-order keys. So the
// verification equation is evaluated here, with the message streamed through SHA-512.
#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/crypto.h"
#include "platform/crypto_detail.h"

namespace orvane {

namespace {

using bytes32 = std::array<std::uint8_t, 32>;

// a < b for 256-bit little-endian numbers.
bool lessLE(const bytes32& a, const bytes32& b) {
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

bytes32 toBytes32(std::string_view s) {
  bytes32 out{};
  std::memcpy(out.data(), s.data(), out.size());
  return out;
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
  return std::find(kSmallOrder.begin(), kSmallOrder.end(), point) != kSmallOrder.end();
}

// ---- libgcrypt values with owners ----

struct mpi {
  gcry_mpi_t p;
  mpi() : p(gcry_mpi_new(0)) {}
  explicit mpi(gcry_mpi_t v) : p(v) {}
  ~mpi() { gcry_mpi_release(p); }
  mpi(const mpi&) = delete;
  mpi& operator=(const mpi&) = delete;
};

struct point {
  gcry_mpi_point_t p;
  point() : p(gcry_mpi_point_new(0)) {}
  explicit point(gcry_mpi_point_t v) : p(v) {}
  ~point() { gcry_mpi_point_release(p); }
  point(const point&) = delete;
  point& operator=(const point&) = delete;
};

// Little-endian bytes as an unsigned number.
gcry_mpi_t fromLE(const std::uint8_t* data, std::size_t n) {
  std::array<std::uint8_t, 64> be{};
  std::reverse_copy(data, data + n, be.begin());
  gcry_mpi_t out = nullptr;
  if (gcry_mpi_scan(&out, GCRYMPI_FMT_USG, be.data(), n, nullptr) != 0) std::abort();
  return out;
}

// An unsigned number below 2^256 as 32 little-endian bytes.
bytes32 toLE(gcry_mpi_t v) {
  std::array<std::uint8_t, 32> be{};
  std::size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, be.data(), be.size(), &n, v) != 0) std::abort();
  bytes32 out{};
  // gcry_mpi_print writes the minimal big-endian form: n bytes.
  std::reverse_copy(be.begin(), be.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
  return out;
}

// The curve and its constants, made once. libgcrypt keeps scratch values in the
// curve context, so point arithmetic on it holds `lock`.
struct curve {
  gcry_ctx_t ctx = nullptr;
  mutable std::mutex lock;
  gcry_mpi_point_t base = nullptr;
  gcry_mpi_t p = nullptr, d = nullptr, sqrtMinusOne = nullptr, order = nullptr, sqrtExponent = nullptr;

  curve() {
    detail::ensureGcrypt();
    if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) std::abort();
    base = gcry_mpi_ec_get_point("g", ctx, 1);
    if (base == nullptr) std::abort();
    // p = 2^255 - 19
    p = gcry_mpi_set_ui(nullptr, 1);
    gcry_mpi_mul_2exp(p, p, 255);
    gcry_mpi_sub_ui(p, p, 19);
    // d = -121665 / 121666 mod p
    mpi num(gcry_mpi_set_ui(nullptr, 121665)), den(gcry_mpi_set_ui(nullptr, 121666));
    gcry_mpi_sub(num.p, p, num.p);
    d = gcry_mpi_new(0);
    if (!gcry_mpi_invm(den.p, den.p, p)) std::abort();
    gcry_mpi_mulm(d, num.p, den.p, p);
    // sqrt(-1) = 2^((p - 1) / 4) mod p
    mpi e, two(gcry_mpi_set_ui(nullptr, 2));
    gcry_mpi_sub_ui(e.p, p, 1);
    gcry_mpi_rshift(e.p, e.p, 2);
    sqrtMinusOne = gcry_mpi_new(0);
    gcry_mpi_powm(sqrtMinusOne, two.p, e.p, p);
    // (p + 3) / 8, the exponent of a candidate square root
    sqrtExponent = gcry_mpi_new(0);
    gcry_mpi_add_ui(sqrtExponent, p, 3);
    gcry_mpi_rshift(sqrtExponent, sqrtExponent, 3);
    order = fromLE(kOrder.data(), kOrder.size());
  }
};

const curve& ed25519() {
  static const curve c;
  return c;
}

// RFC 8032 5.1.3: decodes a point; false for y >= p, no square root, or x = 0 with
// the sign bit set.
bool decodePoint(const bytes32& encoded, gcry_mpi_point_t out) {
  const curve& c = ed25519();
  bytes32 yBytes = encoded;
  const bool xOdd = (yBytes[31] & 0x80) != 0;
  yBytes[31] &= 0x7f;
  mpi y(fromLE(yBytes.data(), yBytes.size()));
  if (gcry_mpi_cmp(y.p, c.p) >= 0) return false;
  // x^2 = (y^2 - 1) / (d y^2 + 1)
  mpi y2, u, v, w, x, check;
  gcry_mpi_mulm(y2.p, y.p, y.p, c.p);
  mpi one(gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_subm(u.p, y2.p, one.p, c.p);
  gcry_mpi_mulm(v.p, c.d, y2.p, c.p);
  gcry_mpi_addm(v.p, v.p, one.p, c.p);
  if (!gcry_mpi_invm(v.p, v.p, c.p)) return false;
  gcry_mpi_mulm(w.p, u.p, v.p, c.p);
  gcry_mpi_powm(x.p, w.p, c.sqrtExponent, c.p);
  gcry_mpi_mulm(check.p, x.p, x.p, c.p);
  if (gcry_mpi_cmp(check.p, w.p) != 0) {
    gcry_mpi_mulm(x.p, x.p, c.sqrtMinusOne, c.p);
    gcry_mpi_mulm(check.p, x.p, x.p, c.p);
    if (gcry_mpi_cmp(check.p, w.p) != 0) return false;
  }
  if (gcry_mpi_cmp_ui(x.p, 0) == 0 && xOdd) return false;
  if (gcry_mpi_test_bit(x.p, 0) != static_cast<int>(xOdd)) gcry_mpi_sub(x.p, c.p, x.p);
  mpi z(gcry_mpi_set_ui(nullptr, 1));
  gcry_mpi_point_set(out, x.p, y.p, z.p);
  return true;
}

bytes32 encodePoint(gcry_mpi_point_t pt) {
  const curve& c = ed25519();
  mpi x, y;
  if (gcry_mpi_ec_get_affine(x.p, y.p, pt, c.ctx) != 0) std::abort();  // Edwards points are always affine
  bytes32 out = toLE(y.p);
  if (gcry_mpi_test_bit(x.p, 0)) out[31] |= 0x80;
  return out;
}

// SHA-512 of the parts, read as a little-endian number, reduced mod L.
gcry_mpi_t hashScalar(std::initializer_list<std::string_view> parts) {
  gcry_md_hd_t hd = nullptr;
  if (gcry_md_open(&hd, GCRY_MD_SHA512, 0) != 0) std::abort();
  for (std::string_view part : parts) gcry_md_write(hd, part.data(), part.size());
  const std::uint8_t* h = gcry_md_read(hd, GCRY_MD_SHA512);
  gcry_mpi_t k = fromLE(h, 64);
  gcry_md_close(hd);
  gcry_mpi_mod(k, k, ed25519().order);
  return k;
}

std::string_view view(const bytes32& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

struct secretParts {
  mpi scalar;
  std::array<std::uint8_t, 32> prefix{};
};

// RFC 8032 5.1.5: the clamped scalar and the prefix of a 32-byte seed.
void expandSeed(std::string_view seed, secretParts& out) {
  std::array<std::uint8_t, 64> h{};
  gcry_md_hash_buffer(GCRY_MD_SHA512, h.data(), seed.data(), seed.size());
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  gcry_mpi_release(out.scalar.p);
  out.scalar.p = fromLE(h.data(), 32);
  std::copy(h.begin() + 32, h.end(), out.prefix.begin());
}

}  // namespace

bool ed25519SmallOrder(std::string_view encoded) { return encoded.size() == 32 && smallOrder(toBytes32(encoded)); }

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  const bytes32 keyBytes = toBytes32(publicKey);
  const bytes32 s = toBytes32(signature.substr(32));
  if (!lessLE(s, kOrder)) return false;
  if (smallOrder(keyBytes)) return false;
  const curve& c = ed25519();
  point a;
  if (!decodePoint(keyBytes, a.p)) return false;
  // R' = [S]B - [k]A with k = SHA-512(R || A || M) mod L; valid when R' encodes to R.
  mpi k(hashScalar({signature.substr(0, 32), publicKey, message}));
  mpi sNum(fromLE(s.data(), s.size()));
  // -k as 8L - k: the curve's group has order 8L, so this is -k for every point,
  // also for a key with a small-order component, where L - k would not be.
  mpi eightL;
  gcry_mpi_mul_2exp(eightL.p, c.order, 3);
  gcry_mpi_sub(k.p, eightL.p, k.p);
  point sb, ka, r;
  const std::lock_guard hold(c.lock);
  gcry_mpi_ec_mul(sb.p, sNum.p, c.base, c.ctx);
  gcry_mpi_ec_mul(ka.p, k.p, a.p, c.ctx);
  gcry_mpi_ec_add(r.p, sb.p, ka.p, c.ctx);
  return view(encodePoint(r.p)) == signature.substr(0, 32);
}

std::string ed25519PublicKeyOf(std::string_view seed) {
  if (seed.size() != 32) return {};
  const curve& c = ed25519();
  secretParts secret;
  expandSeed(seed, secret);
  point a;
  const std::lock_guard hold(c.lock);
  gcry_mpi_ec_mul(a.p, secret.scalar.p, c.base, c.ctx);
  return std::string(view(encodePoint(a.p)));
}

std::string ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return {};
  const curve& c = ed25519();
  secretParts secret;
  expandSeed(seed, secret);
  point a, rPoint;
  const std::lock_guard hold(c.lock);
  gcry_mpi_ec_mul(a.p, secret.scalar.p, c.base, c.ctx);
  const bytes32 aBytes = encodePoint(a.p);
  const std::string_view prefix(reinterpret_cast<const char*>(secret.prefix.data()), secret.prefix.size());
  mpi r(hashScalar({prefix, message}));
  gcry_mpi_ec_mul(rPoint.p, r.p, c.base, c.ctx);
  const bytes32 rBytes = encodePoint(rPoint.p);
  mpi k(hashScalar({view(rBytes), view(aBytes), message}));
  // S = (r + k * a) mod L
  mpi sNum;
  gcry_mpi_mulm(sNum.p, k.p, secret.scalar.p, c.order);
  gcry_mpi_addm(sNum.p, sNum.p, r.p, c.order);
  return std::string(view(rBytes)) + std::string(view(toLE(sNum.p)));
}

}  // namespace orvane
