#include "platform/json.h"

#include <nlohmann/json.hpp>

namespace orvane::json {

namespace {

class jsonCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "json"; }
  std::string message(int value) const override {
    switch (static_cast<errc>(value)) {
      case errc::syntax: return "not exactly one JSON value";
      case errc::type: return "JSON value of the wrong type or out of range";
      case errc::unknownMember: return "JSON member that matches no field";
    }
    return "JSON reading failed";
  }
};

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using detail::slot;

// Feeds nlohmann's SAX events into the slots of the described record.
class saxReader {
 public:
  using json = nlohmann::json;

  saxReader(slot root, mode m) : root_(root), mode_(m) {}

  Error error() const { return error_; }

  bool null() {
    return scalar([](slot s) {
      s.how->null(s.dest);
      return true;
    });
  }
  bool boolean(bool v) {
    return scalar([v](slot s) { return s.how->boolean && s.how->boolean(s.dest, v); });
  }
  bool number_integer(json::number_integer_t v) {
    return scalar([v](slot s) { return s.how->integer && s.how->integer(s.dest, v); });
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar([v](slot s) { return s.how->unsignedInteger && s.how->unsignedInteger(s.dest, v); });
  }
  // No field takes a fraction or an exponent.
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar([](slot) { return false; });
  }
  bool string(json::string_t& v) {
    return scalar([&v](slot s) { return s.how->string && s.how->string(s.dest, v); });
  }
  bool binary(json::binary_t&) { return refuse(errType); }

  bool start_object(std::size_t) {
    if (skipping()) return true;
    slot s = next();
    if (!s.how->beginObject) return refuse(errType);
    s.how->beginObject(s.dest);
    stack_.push_back(frame{s, true, {}});
    return true;
  }
  bool key(json::string_t& k) {
    if (skip_ > 0) return true;
    frame& top = stack_.back();
    if (top.target.how->member(top.target.dest, top.target.desc, k, top.pending)) return true;
    if (mode_ == mode::strict) return refuse(errUnknownMember);
    skipNext_ = true;
    return true;
  }
  bool end_object() { return end(); }

  bool start_array(std::size_t) {
    if (skipping()) return true;
    slot s = next();
    if (!s.how->beginArray) return refuse(errType);
    s.how->beginArray(s.dest);
    stack_.push_back(frame{s, false, {}});
    return true;
  }
  bool end_array() { return end(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return refuse(errSyntax);
  }

 private:
  struct frame {
    slot target;
    bool object;
    detail::slot pending;  // objects: the slot of the member just named
  };

  // True while the value of an ignored member is passed over; opens nested containers.
  bool skipping() {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (skipNext_) {
      skipNext_ = false;
      skip_ = 1;
      return true;
    }
    return false;
  }

  bool end() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  template <class F>
  bool scalar(F take) {
    if (skip_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    if (!take(next())) return refuse(errType);
    return true;
  }

  slot next() {
    if (stack_.empty()) return root_;
    frame& top = stack_.back();
    if (top.object) return top.pending;
    return top.target.how->element(top.target.dest, top.target.desc);
  }

  bool refuse(const Error& err) {
    if (!error_) error_ = err;
    return false;
  }

  slot root_;
  mode mode_;
  std::vector<frame> stack_;
  int skip_ = 0;
  bool skipNext_ = false;
  Error error_;
};

}  // namespace

const std::error_category& category() {
  static const jsonCategory c;
  return c;
}

bool sameName(std::string_view member, std::string_view field) {
  std::size_t i = 0;
  for (char f : field) {
    if (i >= member.size()) return false;
    const char lf = foldAscii(f);
    const auto b0 = static_cast<unsigned char>(member[i]);
    if (b0 < 0x80) {
      if (foldAscii(member[i]) != lf) return false;
      ++i;
      continue;
    }
    // U+017F is C5 BF; U+212A is E2 84 AA.
    if (lf == 's' && member.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (lf == 'k' && member.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == member.size();
}

namespace detail {

bool recordMember(void* dest, const void* desc, std::string_view key, slot& out) {
  const auto* rec = static_cast<const recordBase*>(desc);
  for (const fieldInfo& f : rec->fields) {
    if (sameName(key, f.name)) {
      out = slot{f.at(dest), f.how, f.desc};
      return true;
    }
  }
  return false;
}

Error readSlot(std::string_view text, slot root, mode m) {
  // The parser takes a NUL byte for the end of the input; a raw NUL is never JSON, so
  // refusing it keeps anything after one from being ignored.
  if (text.find('\0') != std::string_view::npos) return errSyntax;
  // The parser also passes over a leading UTF-8 byte order mark, which is neither
  // white space nor part of a value.
  if (text.starts_with("\xEF\xBB\xBF")) return errSyntax;
  saxReader sax(root, m);
  bool ok = false;
  try {
    // Strict: exactly one value, then only white space.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) return {};
  Error err = sax.error();
  return err ? err : errSyntax;
}

}  // namespace detail

}  // namespace orvane::json
