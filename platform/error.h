// The one error type of the program, the result type, and the checks that look
// through wrapping.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane {

// An error code plus the errors it wraps, and where it happened. Empty (no code)
// means success and holds nothing: an error allocates only once it wraps another or
// names a place.
// Identity is category + value; neither the text nor the place ever takes part in a
// comparison, in matches() or in a player's message.
class [[nodiscard]] Error {
 public:
  Error() = default;
  Error(std::error_code code) : code_(code) {}  // NOLINT: implicit by design
  Error(std::error_code code, std::initializer_list<Error> wrapped);
  Error(std::error_code code, std::vector<Error> wrapped);

  explicit operator bool() const { return static_cast<bool>(code_); }
  const std::error_code& code() const { return code_; }
  std::span<const Error> wrapped() const;
  // Text of this error alone (for catalogue values, the user's message).
  std::string message() const { return code_ ? code_.message() : std::string(); }
  // Where this error happened, for a maintainer (the path a root was given, a request's
  // URL); empty when nothing named it. toString's full form prints it.
  std::string_view where() const;
  // The same error naming `place` in place of anything it named before. A success
  // stays a success.
  Error at(std::string_view place) const;

  friend bool operator==(const Error& a, const Error& b) { return a.code_ == b.code_; }
  friend Error wrap(const Error& outer, const Error& inner);

 private:
  struct detail {
    std::vector<Error> wrapped;
    std::string where;
  };
  Error(std::error_code code, std::vector<Error> wrapped, std::string where);

  std::error_code code_;
  std::shared_ptr<const detail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// `outer` carrying `inner` as its cause (and naming what `outer` named); an empty
// `inner` gives `outer` alone.
Error wrap(const Error& outer, const Error& inner);

// True when `err` is `target` or wraps it at any depth.
bool matches(const Error& err, const Error& target);

// The platform's "does not exist": ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// also when wrapped.
bool notExist(const Error& err);

// How much of an error toString spells.
enum class errorText {
  // Each level's place, text and identity, "place: text (category:value)" (no place, no
  // "place: "), its causes after " <- ": "releases/44/release.sig: No space left on
  // device (generic:28)".
  full,
  // Identities only, "category:value", causes after "<-" (for a program's report to a
  // test): never a place or a text.
  codes,
};
// The error and everything it wraps, depth first, for a maintainer: logs, a tool's
// refusal, failure messages. "none" for no error.
std::string toString(const Error& err, errorText form = errorText::full);
// GoogleTest's printer for Error: toString. Inline, so that a program that prints no
// error through a stream links none of the stream library.
inline void PrintTo(const Error& err, std::ostream* os) { *os << toString(err); }

// Error of the current errno value (generic category).
Error errnoError(int value);
// A Windows error code (system category on Windows).
Error win32Error(unsigned long value);

}  // namespace orvane
