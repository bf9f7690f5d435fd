// What the two HTTP backends share, written once in http.cpp: the request's header
// lines, the declared length, and the body's accounting (a failure that sticks, the
// context and the overall time-out looked at on every read, the bytes counted against
// the declared length) over each backend's own source of the body's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/http.h"
#include "platform/reader.h"

namespace orvane {

// The request's header lines, "Name: value" each; a line that could split the request
// or be cut at a NUL (CR, LF or NUL in it) is badRequest.
Result<std::vector<std::string>> requestLines(const httpHeaders& headers);

// A "Content-Length" value: decimal digits alone; anything else is badResponse.
Result<std::int64_t> declaredLength(std::string_view text);

// One exchange's body as its backend reads it: the bytes as they come, 0 at an end
// that the transport reports as clean; an error when the exchange fails, the context
// ends or a time-out of ours passes. Destroying it ends the exchange.
class bodySource : public reader {
 public:
  // Ends the exchange at once after a failure; nothing more is read from it.
  virtual void abort() = 0;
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
// failure is what every later read gives.
std::unique_ptr<reader> httpBody(std::unique_ptr<bodySource> source, const context& ctx, const bodyTerms& terms);

}  // namespace orvane
