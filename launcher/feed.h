// The feed client: the origin and key of one feed, the request form of its objects,
// the response rules, and fetching the current release (verified by release.h's rules).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/release.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/reader.h"

namespace orvane {

// Time-outs of a feed. The defaults are the program's own; tests shorten them.
struct feedOptions {
  httpSettings http;
  // Bounds both fetches of `current`, their bodies included.
  std::chrono::milliseconds currentTimeout{std::chrono::seconds(25)};
};

// The feed client of one run.
struct feed {
  std::string origin;                  // as given to newFeed
  std::string key;                     // 32 bytes
  std::shared_ptr<httpClient> client;
  bool player = false;
  bool bootstrap = false;
  std::chrono::milliseconds currentTimeout{std::chrono::seconds(25)};

  // Starts a GET of one feed object and returns its body unread; the caller reads
  // it within `limit` and closes it.
  Result<std::unique_ptr<reader>> get(const context& ctx, std::string_view path, std::int64_t limit) const;
  // One small object whole, at most `limit` bytes.
  Result<std::string> bytes(const context& ctx, std::string_view path, std::int64_t limit) const;
  // The current release, fetched and verified by the rules of the feed's mode.
  Result<release> current(const context& ctx) const;
};

// The built-in feed key, decoded to its 32 bytes.
Result<std::string> publicKey();
// The decoding behind publicKey: hex text of a PEM "PUBLIC KEY" block holding a PKIX
// Ed25519 key. Every failure is errVerify.
Result<std::string> decodePublicKey(std::string_view hexText);
Result<feed> newFeed(std::string origin, std::string key, bool allowLocalHTTP, const feedOptions& options = {});
Result<feed> playerFeed();

}  // namespace orvane
