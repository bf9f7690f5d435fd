// What the two HTTP backends share, written once in http.cpp: the request policy and
// its header lines, the request's URL named in what fails, the declared length, and the
// body's accounting (a failure that sticks, the context and the overall time-out looked
// at on every read, the bytes counted against the declared length) over each backend's
// own source of the body's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/http.h"
#include "platform/reader.h"

namespace orvane {

// What every request is, whichever backend sends it; each backend only carries it out
// with its library's own settings.
struct httpPolicy {
  // The header lines of every request, before the caller's. Besides them, the request
  // line and Host, a backend sends no line of its library's own.
  std::span<const std::string_view> lines;
  // The User-Agent; empty: the request names none.
  std::string_view agent;
  bool followRedirects;  // false: a redirect is handed back as it came
  bool proxy;            // false: straight to the origin, whatever the system or environment says
  bool decodeBodies;     // false: a body is handed over exactly as it came
};
extern const httpPolicy kHttpPolicy;

// The request's header lines, "Name: value" each: the policy's, then the caller's. A
// line that could split the request or be cut at a NUL (CR, LF or NUL in it), or a
// caller's header that the policy sets, is badRequest.
Result<std::vector<std::string>> requestLines(const httpHeaders& headers);

// One backend: a GET of `url` with exactly `lines` after its request line and Host,
// under kHttpPolicy, otherwise as httpClient::get. The client over it (http.cpp) makes
// the lines and names the URL in what fails.
class httpBackend {
 public:
  virtual ~httpBackend() = default;
  virtual Result<httpResponse> get(const context& ctx, const std::string& url,
                                   const std::vector<std::string>& lines) = 0;
  virtual void closeIdle() = 0;
};

Result<std::unique_ptr<httpBackend>> newHttpBackend(const httpSettings& settings);
// The backend under a client that newHttpClient made; null for any other client.
const httpBackend* backendOf(const httpClient& client);

// A "Content-Length" value: decimal digits alone; anything else is badResponse.
Result<std::int64_t> declaredLength(std::string_view text);

// One exchange's body as its backend reads it: the bytes as they come, 0 at an end
// that the transport reports as clean; an error when the exchange fails, the context
// ends or a time-out of ours passes. Destroying it ends the exchange.
class bodySource : public reader {
 public:
  // Ends the exchange at once after a failure; nothing more is read from it.
  virtual void abort() = 0;
  // The request's URL as the backend's library holds it, asked only for a failure, so
  // that a body costs no copy of it.
  virtual std::string url() const = 0;
};

struct bodyTerms {
  std::optional<std::int64_t> length;  // declared
  std::chrono::steady_clock::time_point overallDeadline;
  // The backend cannot tell this body's end from a cut, and no check of ours could:
  // every read is refused (badResponse).
  bool endUncertain = false;
};

// The body over `source`: an end at another count of bytes than the declared length
// is cutShort, the context's end or the overall time-out stops it, and the first
// failure, naming the URL, is what every later read gives.
std::unique_ptr<reader> httpBody(std::unique_ptr<bodySource> source, const context& ctx, const bodyTerms& terms);

}  // namespace orvane
