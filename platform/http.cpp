#include "platform/http.h"

#include <charconv>

#include "platform/http_backend.h"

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
  static const httpCategory category;
  return Error(std::error_code(static_cast<int>(failure), category));
}

Result<std::vector<std::string>> requestLines(const httpHeaders& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    std::string line = name + ": " + value;
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail(httpError(httpFailure::badRequest));
    }
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::int64_t> declaredLength(std::string_view text) {
  std::int64_t v = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return fail(httpError(httpFailure::badResponse));
  return v;
}

namespace {

class body final : public reader {
 public:
  body(std::unique_ptr<bodySource> source, const context& ctx, const bodyTerms& terms)
      : source_(std::move(source)), ctx_(ctx), terms_(terms) {
    if (terms.endUncertain) failed_ = httpError(httpFailure::badResponse);
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (failed_) return fail(failed_);
    if (Error e = ctx_.err()) return stop(e);
    if (std::chrono::steady_clock::now() >= terms_.overallDeadline) return stop(httpError(httpFailure::timedOut));
    if (buf.empty()) return std::size_t{0};
    auto n = source_->read(buf);
    if (!n) return stop(n.error());
    if (*n == 0 && terms_.length && delivered_ != *terms_.length) return stop(httpError(httpFailure::cutShort));
    delivered_ += static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  std::unexpected<Error> stop(Error e) {
    failed_ = e;
    source_->abort();
    return fail(std::move(e));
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

}  // namespace orvane
