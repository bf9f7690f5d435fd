// A bootstrap release served by the local feed server the way the start-up sequence
// reads it: "release.json", "releases/<n>/release.sig" and the core launcher under the
// release's files base.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "launcher/release.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/feed_server.h"

namespace orvane::test {

struct servedRelease {
  std::uint32_t number = 0;
  std::string body, signature;
  std::string launcher;  // the bytes of "Orvane-Core-windows-386.exe"
  std::string digest;    // the release digest as text
};

// Release `n` signed by `key`, whose core launcher is `launcher`; `edit` changes the
// manifest before it is signed.
servedRelease bootstrapRelease(const ed25519Signer& key, std::uint32_t n, const std::string& launcher,
                               const std::function<void(manifest&)>& edit = {});
// Makes `r` the current release of `server`.
void serveRelease(feedServer& server, const servedRelease& r);

}  // namespace orvane::test
