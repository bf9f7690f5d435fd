// Typed JSON reading on a SAX parser: a record's fields are described once and a
// document is read straight into the record, in document order, in one of two modes.
//
//   const json::record<entry>& entryRecord() {
//     static const auto r = json::record<entry>()
//         .field<&entry::Path>("Path")
//         .field<&entry::Bytes>("Bytes");
//     return r;
//   }
//   entry e;
//   Error err = json::read(text, entryRecord(), e, json::mode::strict);
//
// Rules of both modes:
// - the document holds exactly one JSON value with nothing after it but white space;
// - member names match field names without regard to letter case (see sameName);
// - a member given twice is not refused: the later one stands;
// - a value of the wrong JSON type, or a number that does not fit the field's type,
//   fails the reading (integers must be JSON integers: "1e2" and "25.5" fail);
// - JSON null leaves the field unset (its default value; nullopt for std::optional).
// Strict mode refuses a member that matches no field at any depth; lenient mode
// ignores it. The keys of a map field are free in both modes.
//
// Field types: std::string, bool, integer types, std::optional<T>, std::vector<T>,
// std::map / std::unordered_map from std::string to T, and records (a nested record
// is given its description: .field<&manifest::Files>("Files", entryRecord())).
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <unordered_map>
#include <vector>

#include "platform/error.h"

namespace orvane::json {

enum class mode { lenient, strict };

// Why a reading failed.
enum class errc { syntax = 1, type = 2, unknownMember = 3 };
const std::error_category& category();
inline Error jsonError(errc e) { return Error(std::error_code(static_cast<int>(e), category())); }
inline const Error errSyntax = jsonError(errc::syntax);              // not exactly one JSON value
inline const Error errType = jsonError(errc::type);                  // wrong type or number out of range
inline const Error errUnknownMember = jsonError(errc::unknownMember);  // strict mode only

// Member-name matching. Names are compared with Unicode simple case folding; as every
// field name is ASCII, that is ASCII case-insensitivity plus the two non-ASCII letters
// whose folding lands in ASCII: U+017F (long s) matches 's' and U+212A (Kelvin sign)
// matches 'k'. `field` must be ASCII; `member` is the document's UTF-8 text.
bool sameName(std::string_view member, std::string_view field);

namespace detail {

struct ops;

// Where the next JSON value goes and how it is taken.
struct slot {
  void* dest = nullptr;
  const ops* how = nullptr;
  const void* desc = nullptr;  // the record description for records and lists of them
};

// How one C++ type takes JSON values. A null function means "that JSON type is wrong".
struct ops {
  void (*null)(void* dest);
  bool (*boolean)(void* dest, bool value);
  bool (*integer)(void* dest, std::int64_t value);
  bool (*unsignedInteger)(void* dest, std::uint64_t value);
  bool (*string)(void* dest, std::string& value);
  // Objects: beginObject resets the destination; member finds the slot of a key
  // (false: no such field).
  void (*beginObject)(void* dest);
  bool (*member)(void* dest, const void* desc, std::string_view key, slot& out);
  // Arrays: beginArray resets the destination; element appends one and gives its slot.
  void (*beginArray)(void* dest);
  slot (*element)(void* dest, const void* desc);
};

template <class T> struct isOptional : std::false_type {};
template <class T> struct isOptional<std::optional<T>> : std::true_type {};
template <class T> struct isVector : std::false_type {};
template <class T, class A> struct isVector<std::vector<T, A>> : std::true_type {};
template <class T> struct isMap : std::false_type {};
template <class V, class C, class A> struct isMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct isMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class T>
inline constexpr bool isScalar =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>;

// True when T is read as a record and therefore needs a description.
template <class T>
constexpr bool needsRecord() {
  if constexpr (isOptional<T>::value || isVector<T>::value) return needsRecord<typename T::value_type>();
  else if constexpr (isMap<T>::value) return needsRecord<typename T::mapped_type>();
  else return !isScalar<T>;
}

bool recordMember(void* dest, const void* desc, std::string_view key, slot& out);

template <class T>
const ops& opsFor();

template <class T>
ops makeOps() {
  ops o{};
  o.null = [](void* d) { *static_cast<T*>(d) = T{}; };
  if constexpr (std::is_same_v<T, bool>) {
    o.boolean = [](void* d, bool v) { *static_cast<T*>(d) = v; return true; };
  } else if constexpr (std::is_integral_v<T>) {
    o.integer = [](void* d, std::int64_t v) {
      if (!std::in_range<T>(v)) return false;
      *static_cast<T*>(d) = static_cast<T>(v);
      return true;
    };
    o.unsignedInteger = [](void* d, std::uint64_t v) {
      if (!std::in_range<T>(v)) return false;
      *static_cast<T*>(d) = static_cast<T>(v);
      return true;
    };
  } else if constexpr (std::is_same_v<T, std::string>) {
    o.string = [](void* d, std::string& v) { *static_cast<T*>(d) = std::move(v); return true; };
  } else if constexpr (isOptional<T>::value) {
    // Any value but null makes the optional present and goes on to its content.
    using V = typename T::value_type;
    const ops& v = opsFor<V>();
    if (v.boolean) o.boolean = [](void* d, bool x) { return opsFor<V>().boolean(&static_cast<T*>(d)->emplace(), x); };
    if (v.integer) o.integer = [](void* d, std::int64_t x) { return opsFor<V>().integer(&static_cast<T*>(d)->emplace(), x); };
    if (v.unsignedInteger)
      o.unsignedInteger = [](void* d, std::uint64_t x) { return opsFor<V>().unsignedInteger(&static_cast<T*>(d)->emplace(), x); };
    if (v.string) o.string = [](void* d, std::string& x) { return opsFor<V>().string(&static_cast<T*>(d)->emplace(), x); };
    if (v.beginObject) {
      o.beginObject = [](void* d) { opsFor<V>().beginObject(&static_cast<T*>(d)->emplace()); };
      o.member = [](void* d, const void* desc, std::string_view k, slot& out) {
        return opsFor<V>().member(&**static_cast<T*>(d), desc, k, out);
      };
    }
    if (v.beginArray) {
      o.beginArray = [](void* d) { opsFor<V>().beginArray(&static_cast<T*>(d)->emplace()); };
      o.element = [](void* d, const void* desc) { return opsFor<V>().element(&**static_cast<T*>(d), desc); };
    }
  } else if constexpr (isVector<T>::value) {
    using V = typename T::value_type;
    o.beginArray = [](void* d) { static_cast<T*>(d)->clear(); };
    o.element = [](void* d, const void* desc) {
      return slot{&static_cast<T*>(d)->emplace_back(), &opsFor<V>(), desc};
    };
  } else if constexpr (isMap<T>::value) {
    using V = typename T::mapped_type;
    o.beginObject = [](void* d) { static_cast<T*>(d)->clear(); };
    o.member = [](void* d, const void* desc, std::string_view k, slot& out) {
      V& value = (*static_cast<T*>(d))[std::string(k)];
      value = V{};  // a key given twice: the later value stands
      out = slot{&value, &opsFor<V>(), desc};
      return true;
    };
  } else {
    // A record: its description arrives as `desc`.
    o.beginObject = [](void* d) { *static_cast<T*>(d) = T{}; };
    o.member = recordMember;
  }
  return o;
}

template <class T>
const ops& opsFor() {
  static const ops o = makeOps<T>();
  return o;
}

// One described field of a record, independent of the record's type.
struct fieldInfo {
  std::string name;
  void* (*at)(void* object);
  const ops* how;
  const void* desc;
};

struct recordBase {
  std::vector<fieldInfo> fields;
};

Error readSlot(std::string_view text, slot root, mode m);

}  // namespace detail

// The description of a record's fields: their JSON member names and C++ members.
template <class T>
class record : public detail::recordBase {
 public:
  // A field of a scalar type, or an optional, list or map of scalars.
  template <auto Member>
  record&& field(std::string_view name) && {
    using M = memberType<Member>;
    static_assert(!detail::needsRecord<M>(), "a field holding records needs their description");
    add<Member>(name, nullptr);
    return std::move(*this);
  }
  // A field holding records of type R (R itself, or an optional, list or map of R).
  template <auto Member, class R>
  record&& field(std::string_view name, const record<R>& nested) && {
    static_assert(detail::needsRecord<memberType<Member>>(), "only a field holding records takes a description");
    add<Member>(name, &nested);
    return std::move(*this);
  }

 private:
  template <auto Member>
  using memberType = std::remove_reference_t<decltype(std::declval<T&>().*Member)>;

  template <auto Member>
  void add(std::string_view name, const void* desc) {
    using M = memberType<Member>;
    fields.push_back(detail::fieldInfo{
        std::string(name),
        [](void* object) -> void* { return &(static_cast<T*>(object)->*Member); },
        &detail::opsFor<M>(), desc});
  }
};

// Reads `text` into `out` (reset first) by `rec`. On failure `out` holds whatever was
// read before the failure and must not be used.
template <class T>
Error read(std::string_view text, const record<T>& rec, T& out, mode m) {
  out = T{};
  return detail::readSlot(text, detail::slot{&out, &detail::opsFor<T>(), &rec}, m);
}

template <class T>
Result<T> read(std::string_view text, const record<T>& rec, mode m) {
  T out{};
  if (Error err = read(text, rec, out, m)) return fail(err);
  return out;
}

}  // namespace orvane::json
