/*
 * Builds errors that carry a code, causes and a place, and walks the resulting tree to compare or
 * print it. The constructors that take causes, at() and wrap() end in the private constructor,
 * which alone creates the shared, immutable detail, so naming a place or adding a cause yields a
 * new Error. matches() and notExist() search the tree through anyLevel(), outermost code first.
 */
#include "platform/error.h"

#include <cerrno>

namespace orvane {

Error::Error(std::error_code code, std::initializer_list<Error> wrapped)
    : Error(code, std::vector<Error>(wrapped)) {}

Error::Error(std::error_code code, std::vector<Error> wrapped) : Error(code, std::move(wrapped), std::string()) {}

Error::Error(std::error_code code, std::vector<Error> wrapped, std::string where) : code_(code) {
  // Successes are dropped first, so a list of nothing but successes, with no place, allocates no
  // detail.
  std::erase_if(wrapped, [](const Error& e) { return !e; });
  if (!wrapped.empty() || !where.empty()) {
    detail_ = std::make_shared<const detail>(detail{std::move(wrapped), std::move(where)});
  }
}

// The span points into the shared detail and holds only while an Error sharing that detail lives.
std::span<const Error> Error::wrapped() const {
  if (!detail_) return {};
  return {detail_->wrapped.data(), detail_->wrapped.size()};
}

std::string_view Error::where() const { return detail_ ? std::string_view(detail_->where) : std::string_view(); }

Error Error::at(std::string_view place) const {
  if (!code_) return {};
  return Error(code_, std::vector<Error>(wrapped().begin(), wrapped().end()), std::string(place));
}

Error wrap(const Error& outer, const Error& inner) {
  if (!inner) return outer;
  // Earlier causes stay and the new one goes last: wrap(wrap(a, b), c) gives a with b and c side
  // by side.
  std::vector<Error> all(outer.wrapped().begin(), outer.wrapped().end());
  all.push_back(inner);
  return Error(outer.code(), std::move(all), std::string(outer.where()));
}

namespace {
template <class Pred>
bool anyLevel(const Error& err, const Pred& pred) {
  if (pred(err.code())) return true;
  for (const Error& inner : err.wrapped()) {
    if (anyLevel(inner, pred)) return true;
  }
  return false;
}
}  // namespace

bool matches(const Error& err, const Error& target) {
  // Two successes have equal codes, so without this check they would match.
  if (!err || !target) return false;
  return anyLevel(err, [&](const std::error_code& c) { return c == target.code(); });
}

bool notExist(const Error& err) {
  return anyLevel(err, [](const std::error_code& c) {
    if (c.category() == std::generic_category()) return c.value() == ENOENT;
#ifdef _WIN32
    // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND
    if (c.category() == std::system_category()) return c.value() == 2 || c.value() == 3;
#else
    if (c.category() == std::system_category()) return c.value() == ENOENT;
#endif
    return false;
  });
}

std::string toString(const Error& err, errorText form) {
  if (!err) return "none";
  const std::string identity = std::string(err.code().category().name()) + ":" + std::to_string(err.code().value());
  std::string out;
  if (form == errorText::codes) {
    out = identity;
  } else {
    if (!err.where().empty()) out.append(err.where()).append(": ");
    out += err.message() + " (" + identity + ")";
  }
  // Nesting is flattened: a wrapping b and c prints a<-b<-c, and so does a wrapping b that wraps
  // c.
  for (const Error& inner : err.wrapped()) out += (form == errorText::codes ? "<-" : " <- ") + toString(inner, form);
  return out;
}

Error errnoError(int value) { return std::error_code(value, std::generic_category()); }

Error win32Error(unsigned long value) {
  return std::error_code(static_cast<int>(value), std::system_category());
}

}  // namespace orvane
