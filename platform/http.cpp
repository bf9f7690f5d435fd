/*
 * Puts one request policy and one way of accounting for bodies over whichever backend
 * newHttpBackend() returns. A get() turns the caller's headers into checked lines, hands them to
 * the backend and adds the URL to a failure. The backend passes its byte source to httpBody(),
 * whose reader checks the context, the deadline and the byte count as the caller reads. Failures
 * after get() has returned therefore surface from the body's read().
 */
#include "platform/http.h"

#include <charconv>

#include "platform/http_backend.h"
#include "platform/text.h"

namespace orvane {

namespace {
class httpCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.http"; }
  std::string message(int value) const override {
    switch (static_cast<httpFailure>(value)) {
      case httpFailure::timedOut: return "HTTP exchange timed out";
      case httpFailure::cutShort: return "HTTP body shorter than its declared length";
      case httpFailure::badResponse: return "HTTP response could not be read";
      case httpFailure::badRequest: return "HTTP request could not be built";
    }
    return "HTTP failure";
  }
};
}  // namespace

Error httpError(httpFailure failure) {
  // One static instance, because error codes compare categories by address and keep a pointer to
  // theirs.
  static const httpCategory category;
  return Error(std::error_code(static_cast<int>(failure), category));
}

namespace {
// A feed's objects as stored, never from a cache on the way nor compressed for the trip,
// over connections kept for the next request.
constexpr std::string_view kFixedLines[] = {"Cache-Control: no-cache", "Accept-Encoding: identity",
                                            "Connection: Keep-Alive"};
}  // namespace

const httpPolicy kHttpPolicy{
    .lines = kFixedLines,
    .agent = {},
    .followRedirects = false,
    .proxy = false,
    .decodeBodies = false,
};

Result<std::vector<std::string>> requestLines(const httpHeaders& headers) {
  const auto splits = [](std::string_view line) {
    // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
    // end before it.
    return line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  // A name that the policy's own lines give.
  const auto policySets = [](std::string_view name) {
    if (!kHttpPolicy.agent.empty() && asciiLower(name) == "user-agent") return true;
    for (const std::string_view line : kHttpPolicy.lines) {
      // Compares only the part before the colon, ignoring case, so a caller's "CACHE-CONTROL"
      // collides with "Cache-Control: no-cache".
      if (asciiLower(line.substr(0, line.find(':'))) == asciiLower(name)) return true;
    }
    return false;
  };
  std::vector<std::string> out(kHttpPolicy.lines.begin(), kHttpPolicy.lines.end());
  if (!kHttpPolicy.agent.empty()) out.push_back("User-Agent: " + std::string(kHttpPolicy.agent));
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    // One refused header fails the whole request. A name repeated among the caller's own headers
    // passes, and so does User-Agent while the policy's agent is empty.
    if (splits(line) || policySets(name)) return fail(httpError(httpFailure::badRequest));
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::int64_t> declaredLength(std::string_view text) {
  std::int64_t v = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars skips no spaces and takes no plus sign, so " 5" and "+5" fail; "12, 12" stops at
  // the comma, short of the end; a number too large for 64 bits sets ec; "-5" parses and is
  // refused by the sign test.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return fail(httpError(httpFailure::badResponse));
  return v;
}

namespace {

class body final : public reader {
 public:
  body(std::unique_ptr<bodySource> source, const context& ctx, const bodyTerms& terms)
      : source_(std::move(source)), ctx_(ctx), terms_(terms) {
    // Set before the first read, so read() returns this error without ever touching the source.
    if (terms.endUncertain) failed_ = httpError(httpFailure::badResponse).at(source_->url());
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (failed_) return fail(failed_);
    if (Error e = ctx_.err()) return stop(e);
    if (std::chrono::steady_clock::now() >= terms_.overallDeadline) return stop(httpError(httpFailure::timedOut));
    // Must come before the source is asked: a 0 returned for an empty buffer would look like the
    // end of the body, and cutShort if bytes were still due.
    if (buf.empty()) return std::size_t{0};
    auto n = source_->read(buf);
    if (!n) return stop(n.error());
    // With a declared length of 10 and reads of 4 and 3, a following 0 finds 7 delivered and gives
    // cutShort. Without a declared length, 0 is a plain end.
    if (*n == 0 && terms_.length && delivered_ != *terms_.length) return stop(httpError(httpFailure::cutShort));
    delivered_ += static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  // Keeps the first failure with the URL as its place, then ends the exchange; from then on read()
  // returns at its first check.
  std::unexpected<Error> stop(const Error& e) {
    failed_ = e.at(source_->url());
    source_->abort();
    return fail(failed_);
  }

  std::unique_ptr<bodySource> source_;
  context ctx_;
  bodyTerms terms_;
  std::int64_t delivered_ = 0;
  Error failed_;
};

}  // namespace

std::unique_ptr<reader> httpBody(std::unique_ptr<bodySource> source, const context& ctx, const bodyTerms& terms) {
  return std::make_unique<body>(std::move(source), ctx, terms);
}

namespace {

// The policy's lines to the backend, and the URL in whatever fails.
class policyClient final : public httpClient {
 public:
  explicit policyClient(std::unique_ptr<httpBackend> backend) : backend_(std::move(backend)) {}

  Result<httpResponse> get(const context& ctx, const std::string& url, const httpHeaders& headers) override {
    auto lines = requestLines(headers);
    if (!lines) return fail(lines.error().at(url));
    auto response = backend_->get(ctx, url, *lines);
    if (!response) return fail(response.error().at(url));
    return response;
  }
  void closeIdle() override { backend_->closeIdle(); }
  const httpBackend& backend() const { return *backend_; }

 private:
  std::unique_ptr<httpBackend> backend_;
};

}  // namespace

const httpBackend* backendOf(const httpClient& client) {
  // The cast gives null for a client of another class. The pointer returned is borrowed and lasts
  // no longer than the client.
  const auto* ours = dynamic_cast<const policyClient*>(&client);
  return ours != nullptr ? &ours->backend() : nullptr;
}

Result<std::shared_ptr<httpClient>> newHttpClient(const httpSettings& settings) {
  auto backend = newHttpBackend(settings);
  if (!backend) return fail(backend.error());
  return std::shared_ptr<httpClient>(std::make_shared<policyClient>(std::move(*backend)));
}

}  // namespace orvane
