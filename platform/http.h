// The HTTP(S) client under the feed: GET with request headers, a streaming body, TLS
// verified against the system's roots, no proxy, no redirects followed, no
// compression, persistent connections kept per client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/reader.h"

namespace orvane {

// Time-outs of one client. The defaults are the program's own; tests shorten them.
struct httpSettings {
  // Connecting and the TLS handshake.
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(12)};
  // From the request written until the response header has arrived.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(20)};
  // From connecting until the body has been read to its end.
  std::chrono::milliseconds overallTimeout{std::chrono::seconds(600)};
};

using httpHeaders = std::vector<std::pair<std::string, std::string>>;

// One response, its body unread. Reading the body fails once the exchange fails, times
// out or its context ends; a body shorter than its declared length is an error.
struct httpResponse {
  int status = 0;
  std::optional<std::int64_t> length;    // "Content-Length", when declared
  std::string contentEncoding;           // first "Content-Encoding" value; empty when absent
  std::optional<std::string> location;   // "Location", when present
  std::unique_ptr<reader> body;          // closing it ends the exchange
};

// One client per run, used from one thread. Idle connections are kept for later
// requests until closeIdle() or the client's end.
class httpClient {
 public:
  virtual ~httpClient() = default;
  // A GET of `url` (http or https) with `headers` added, bound to `ctx`: cancelling or
  // passing its deadline aborts the exchange and every later read of the body.
  // Redirects are handed back as they are.
  virtual Result<httpResponse> get(const context& ctx, const std::string& url, const httpHeaders& headers) = 0;
  virtual void closeIdle() = 0;
};

Result<std::shared_ptr<httpClient>> newHttpClient(const httpSettings& settings = {});

// The category of the client's own failures (not a platform code): a time-out of ours,
// a body cut short, a response the client could not read, a request it could not build.
enum class httpFailure { timedOut = 1, cutShort, badResponse, badRequest };
Error httpError(httpFailure failure);

}  // namespace orvane
