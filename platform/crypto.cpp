#include "platform/crypto.h"

#include <gcrypt.h>

#include <cstdlib>
#include <mutex>

#include "platform/crypto_detail.h"
#include "platform/text.h"

namespace orvane {

namespace detail {
// libgcrypt must be initialised once before any use.
void ensureGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}
}  // namespace detail

using detail::ensureGcrypt;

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

}  // namespace orvane
