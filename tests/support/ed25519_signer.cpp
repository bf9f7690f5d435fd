#include "tests/support/ed25519_signer.h"

#include <gcrypt.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/crypto.h"

namespace orvane::test {

namespace {

struct sexp {
  gcry_sexp_t p = nullptr;
  ~sexp() { gcry_sexp_release(p); }
};

void check(gcry_error_t err, const char* what) {
  if (err != 0) throw std::runtime_error(std::string(what) + ": " + gcry_strerror(err));
}

// The bytes of the named token's first datum in `list`.
std::string datum(gcry_sexp_t list, const char* token) {
  sexp found;
  found.p = gcry_sexp_find_token(list, token, 0);
  if (found.p == nullptr) throw std::runtime_error(std::string("no ") + token + " in a libgcrypt result");
  std::size_t n = 0;
  const char* data = gcry_sexp_nth_data(found.p, 1, &n);
  if (data == nullptr) throw std::runtime_error(std::string("empty ") + token);
  return std::string(data, n);
}

}  // namespace

ed25519Signer ed25519Signer::generate() {
  std::array<std::uint8_t, 32> seed{};
  randomBytes(seed);  // also initialises libgcrypt
  return fromSeed(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
}

ed25519Signer ed25519Signer::fromSeed(std::string_view seed) {
  if (seed.size() != 32) throw std::invalid_argument("an Ed25519 seed is 32 bytes");
  (void)sha256Of("");  // initialises libgcrypt
  sexp key;
  check(gcry_sexp_build(&key.p, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))", 32, seed.data()),
        "private key");
  gcry_ctx_t ctx = nullptr;
  check(gcry_mpi_ec_new(&ctx, key.p, nullptr), "curve context");
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  gcry_ctx_release(ctx);
  if (q == nullptr) throw std::runtime_error("no public key");
  unsigned int bits = 0;
  const void* bytes = gcry_mpi_get_opaque(q, &bits);
  std::string pub(static_cast<const char*>(bytes), (bits + 7) / 8);
  gcry_mpi_release(q);
  if (pub.size() == 33 && pub[0] == 0x40) pub.erase(0, 1);  // libgcrypt's compressed-point prefix
  if (pub.size() != 32) throw std::runtime_error("unexpected public key size");
  ed25519Signer s;
  s.seed_ = std::string(seed);
  s.public_ = std::move(pub);
  return s;
}

std::string ed25519Signer::sign(std::string_view message) const {
  sexp key, data, sig;
  check(gcry_sexp_build(&key.p, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))", 32,
                        public_.data(), 32, seed_.data()),
        "private key");
  check(gcry_sexp_build(&data.p, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        static_cast<int>(message.size()), message.data()),
        "message");
  check(gcry_pk_sign(&sig.p, data.p, key.p), "sign");
  const std::string r = datum(sig.p, "r"), s = datum(sig.p, "s");
  if (r.size() != 32 || s.size() != 32) throw std::runtime_error("unexpected signature size");
  return r + s;
}

}  // namespace orvane::test
