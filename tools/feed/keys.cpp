// The publisher's signing key on OpenSSL: it makes the key, reads and writes the
// PKCS#8 PEM form that openssl itself uses, and signs. The program's own verifier
// (libgcrypt underneath) checks every signature before anything is published, so two
// implementations agree on each release.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "launcher/feed.h"
#include "platform/pem.h"
#include "platform/text.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

// Makes, loads and writes out an Ed25519 key pair and signs with it. Both generate and load end
// with an EVP_PKEY held in a shared impl, and the const methods work from that one handle. Loading
// gathers the key text and the passphrase first, then hands OpenSSL a callback whose record tells
// a missing passphrase from a wrong one. The shown and hex forms of the public half are derived
// from its PEM text. OpenSSL failures carry the reason taken from its error queue.
struct signingKey::impl {
  EVP_PKEY* key = nullptr;
  ~impl() { EVP_PKEY_free(key); }
};

namespace {

// Takes the earliest queued error and empties the queue, so a later failure cannot report
// leftovers of this one. A second call straight after gives "no reason given".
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
  // The bytes belong to the BIO, so they are copied before BIO_free; a failed write leaves the
  // text empty and is refused below.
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
  // Copies of a signingKey share this impl, so the EVP_PKEY is freed once, when the last copy
  // goes.
  k.impl_ = std::make_shared<impl>();
  k.impl_->key = key;
  return k;
}

namespace {

// The key's PEM text: standard input for "-", else the file, which like an ssh key
// must not be open to group or others.
Outcome<std::string> keyText(const std::string& path) {
  if (path == "-") {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (!std::cin.eof() && std::cin.fail()) return refuse("cannot read the key from standard input");
    return text;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse("cannot open the key " + path + ": " + said(errnoError(errno)));
  // Only a regular file is held to its mode, so a pipe passes whatever its bits. The mask 077
  // picks the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and passes.
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(code::kKey, "the key " + path + " is open to group or others (permission " + mode +
                  "); whoever reads it can publish to every player: run chmod 600 " + path);
  }
  BIO* in = BIO_new_file(path.c_str(), "rb");
  if (in == nullptr) return refuse("cannot open the key " + path + ": " + opensslReason());
  std::string text;
  char buf[4096];
  for (int n; (n = BIO_read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  BIO_free(in);
  return text;
}

// The passphrase that the options name: a file's first line, or a variable's value.
Outcome<std::optional<std::string>> passphraseOf(const passphraseSource& source) {
  // A file wins over a variable when the source names both.
  if (!source.file.empty()) {
    BIO* in = BIO_new_file(source.file.c_str(), "rb");
    if (in == nullptr) return refuse("cannot open the passphrase file " + source.file + ": " + opensslReason());
    std::string text;
    char buf[1024];
    for (int n; (n = BIO_read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    BIO_free(in);
    // Without a newline find gives npos and the whole text stays. "secret\r\nnote" is cut to
    // "secret\r" and then to "secret"; an empty file gives an empty passphrase, which still counts
    // as given.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.pop_back();
    return text;
  }
  if (!source.env.empty()) {
    const char* value = std::getenv(source.env.c_str());
    if (value == nullptr) return refuse(code::kKey, "the environment variable " + source.env + " that --passphrase-env names is not set");
    return std::string(value);
  }
  // Success without a passphrase: load fails over this only if the key turns out to ask for one.
  return std::optional<std::string>();
}

// OpenSSL asks here for the passphrase of an encrypted key; there is no prompt.
struct passphraseAsk {
  const std::optional<std::string>* given;
  // Set once OpenSSL calls back, which it does for an encrypted key; load picks its message by it.
  bool asked = false;
};
extern "C" int givePassphrase(char* buf, int size, int, void* data) {
  auto* ask = static_cast<passphraseAsk*>(data);
  ask->asked = true;
  // Returning -1 makes the key read fail instead of going on with a cut passphrase. A text of
  // exactly size bytes still fits, because its length is returned and no terminator is written.
  if (!*ask->given || std::ssize(**ask->given) > size) return -1;
  const std::string& text = **ask->given;
  std::memcpy(buf, text.data(), text.size());
  return static_cast<int>(text.size());
}

}  // namespace

Outcome<signingKey> signingKey::load(const std::string& path, const passphraseSource& source) {
  const std::string name = path == "-" ? "read from standard input" : path;
  auto text = keyText(path);
  if (!text) return std::unexpected(text.error());
  auto passphrase = passphraseOf(source);
  if (!passphrase) return std::unexpected(passphrase.error());
  // The BIO reads the text in place without a copy, so text has to outlive the parsing below.
  BIO* in = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  if (in == nullptr) return refuse("cannot make a memory buffer: " + opensslReason());
  passphraseAsk ask{&*passphrase};
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, givePassphrase, &ask);
  BIO_free(in);
  if (key == nullptr) {
    // Taken once, ahead of the branches, because opensslReason empties the queue.
    const std::string reason = opensslReason();
    if (ask.asked && !*passphrase)
      return refuse(code::kKey, "the key " + name + " is protected by a passphrase: name it with --passphrase-file FILE or --passphrase-env NAME");
    if (ask.asked) return refuse(code::kKey, "the passphrase given does not open the key " + name + " (" + reason + ")");
    const auto block = firstPemBlock(*text);
    if (block && block->type == "PUBLIC KEY")
      return refuse(code::kKey, "the key " + name + " is a public key; publishing takes the private key that orvane-feed keygen wrote");
    return refuse(code::kKey, "the key " + name + " is not a PEM private key: " + reason);
  }
  signingKey k;
  // Ownership passes to k before the type check, so refusing an RSA key, for example, also frees
  // it.
  k.impl_ = std::make_shared<impl>();
  k.impl_->key = key;
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return refuse(code::kKey, "the key " + name + " is not an Ed25519 key");
  return k;
}

Outcome<std::string> signingKey::privatePem() const {
  // No cipher is given, so the private key comes out as unencrypted PKCS#8, even if it was loaded
  // from an encrypted file.
  return pemText([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, impl_->key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

Outcome<std::string> signingKey::publicPem() const {
  return pemText([&](BIO* out) { return PEM_write_bio_PUBKEY(out, impl_->key); });
}

// Joins the PEM lines that do not start with '-', which leaves the base64 body on one line. If the
// last line has no newline, min turns npos into the text's size and the next step ends the loop.
Outcome<std::string> signingKey::publicShown() const {
  auto pem = publicPem();
  if (!pem) return pem;
  std::string body;
  for (std::size_t at = 0; at < pem->size();) {
    const std::size_t end = std::min(pem->find('\n', at), pem->size());
    if ((*pem)[at] != '-') body += pem->substr(at, end - at);
    at = end + 1;
  }
  return body;
}

// This is the hex of the whole PEM text, BEGIN and END lines included, not of the 32 raw bytes;
// publicKey feeds it to decodePublicKey.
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
  // Ed25519 does its own hashing, so no digest is named and the whole message goes through one
  // EVP_DigestSign call. size enters as the room available and returns as the length written.
  const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || size != 64) return refuse("cannot sign: " + opensslReason());
  return signature;
}

}  // namespace orvane::feedtool
