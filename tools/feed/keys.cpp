// The publisher's signing key on OpenSSL: it makes the key, reads and writes the
// PKCS#8 PEM form that openssl itself uses, and signs. The program's own verifier
// (libgcrypt underneath) checks every signature before anything is published, so two
// implementations agree on each release.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "launcher/release.h"
#include "platform/text.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

struct signingKey::impl {
  EVP_PKEY* key = nullptr;
  ~impl() { EVP_PKEY_free(key); }
};

namespace {

std::string opensslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The text a PEM writer put into a memory BIO.
template <class Write>
Outcome<std::string> pemText(Write write) {
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return refuse("cannot make a memory buffer: " + opensslReason());
  const bool ok = write(out) == 1;
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string text = ok && size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  BIO_free(out);
  if (!ok) return refuse("cannot write the key as PEM: " + opensslReason());
  return text;
}

}  // namespace

Outcome<signingKey> signingKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return refuse("cannot make an Ed25519 key: " + opensslReason());
  signingKey k;
  k.impl_ = std::make_shared<impl>();
  k.impl_->key = key;
  return k;
}

Outcome<signingKey> signingKey::load(const std::string& path) {
  BIO* in = BIO_new_file(path.c_str(), "rb");
  if (in == nullptr) return refuse("cannot open the key " + path + ": " + opensslReason());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (key == nullptr) return refuse("the key " + path + " is not a PEM private key: " + opensslReason());
  signingKey k;
  k.impl_ = std::make_shared<impl>();
  k.impl_->key = key;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return refuse("the key " + path + " is not an Ed25519 key");
  return k;
}

Outcome<std::string> signingKey::privatePem() const {
  return pemText([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, impl_->key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

Outcome<std::string> signingKey::publicPem() const {
  return pemText([&](BIO* out) { return PEM_write_bio_PUBKEY(out, impl_->key); });
}

Outcome<std::string> signingKey::publicHex() const {
  auto pem = publicPem();
  if (!pem) return pem;
  return hexLower({reinterpret_cast<const std::uint8_t*>(pem->data()), pem->size()});
}

Outcome<std::string> signingKey::publicKey() const {
  std::string raw(32, '\0');
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(impl_->key, reinterpret_cast<unsigned char*>(raw.data()), &size) != 1 ||
      size != raw.size())
    return refuse("cannot read the public key: " + opensslReason());
  // The public half must read back through the program's own decoding of the setting.
  auto hex = publicHex();
  if (!hex) return hex;
  auto decoded = decodePublicKey(*hex);
  if (!decoded || *decoded != raw) return refuse("the program does not read this key's public half back");
  return raw;
}

Outcome<std::string> signingKey::sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return refuse("cannot sign: " + opensslReason());
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) return refuse("cannot sign: " + opensslReason());
  return signature;
}

}  // namespace orvane::feedtool
