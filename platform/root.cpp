#include "platform/root.h"

#include <algorithm>
#include <limits>

#include "platform/root_walk.h"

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

Error walkContents(const walkFolder& folder, const std::string& path, const walkVisitor& visit) {
  auto names = folder.names();
  if (!names) {
    auto r = visit(path, fail(names.error()));
    return r ? Error() : r.error();
  }
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    const std::string child = path == "." ? n : path + "/" + n;
    std::optional<Result<entryInfo>> info = folder.describe(n, child);
    // Gone since the listing (renamed or removed meanwhile): nothing left to report.
    if (!info) continue;
    auto next = visit(child, *info);
    if (!next) return next.error();
    if (!*info || !(*info)->folder || *next == walkNext::skip) continue;
    auto sub = folder.open(n, child);
    if (!sub) {
      auto r = visit(child, fail(sub.error()));
      if (!r) return r.error();
      continue;
    }
    if (Error err = walkContents(**sub, child, visit)) return err;
  }
  return {};
}

}  // namespace orvane
