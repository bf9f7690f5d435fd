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

bool confinedPath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view element = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (element.empty() || element == "." || element == ".." ||
        element.find('\0') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string fullJoin(std::string_view base, std::string_view relative) {
#ifdef _WIN32
  constexpr char kSep = '\\';
#else
  constexpr char kSep = '/';
#endif
  std::string out(base);
  if (relative == "." || relative.empty()) return out;
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += kSep;
  for (char c : relative) out += c == '/' ? kSep : c;
  return out;
}

Result<std::string> root::readAll(std::string_view path) const {
  auto f = openRead(path);
  if (!f) return fail(f.error());
  auto out = readUpTo(**f, std::numeric_limits<std::int64_t>::max());
  if (!out) return fail(out.error());
  if (Error err = (*f)->close()) return fail(err);
  return out;
}

}  // namespace orvane
