#include "platform/root.h"

#include <limits>

namespace orvane {

namespace {
class rootCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvane.root"; }
  std::string message(int value) const override {
    return value == 2 ? "changed, but not flushed to stable storage" : "path leaves the confined root";
  }
};
const rootCategory& theRootCategory() {
  static const rootCategory c;
  return c;
}
}  // namespace

const Error errOutsideRoot{std::error_code(1, theRootCategory())};
const Error errUnflushed{std::error_code(2, theRootCategory())};

Result<std::string> root::readAll(std::string_view path) const {
  auto f = openRead(path);
  if (!f) return fail(f.error());
  auto out = readUpTo(**f, std::numeric_limits<std::int64_t>::max());
  if (!out) return fail(out.error());
  if (Error err = (*f)->close()) return fail(err);
  return out;
}

}  // namespace orvane
