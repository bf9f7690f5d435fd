#include "platform/http.h"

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

}  // namespace orvane
