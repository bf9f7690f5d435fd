// JSON reading in both modes: the manifest records (whole, bootstrap, entry) and a
// record with every kind of field the reader supports.
// Properties: whatever is accepted is one JSON value without NUL or byte order mark;
// what strict mode accepts, lenient mode reads the same; a record read is written out
// again (names in other letter cases, the two non-ASCII folds) and reads back equal.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fuzz/check.h"
#include "launcher/release.h"
#include "platform/json.h"

namespace orvane {
namespace {

using fuzz::require;
using ojson = nlohmann::ordered_json;

// Two test records and the release types are read from the fuzzed text, compared, written back as
// JSON and read again. The record builders tie member names to fields, the same* functions decide
// when two results are equal, and the write* functions turn a result back into a document with its
// member names passed through a speller. readBoth drives one record through that loop and holds
// its checks, and the entry point runs it on the same text for the two test records' sink, the
// whole manifest, the bootstrap form and a single entry. The write functions must spell the same
// base names as the records, or the second read would miss a field and compare unequal.
struct leaf {
  std::string Name;
  std::int8_t Small = 0;
  std::optional<std::uint64_t> Big;
  friend bool operator==(const leaf&, const leaf&) = default;
};

// The defaulted comparison covers each field, so one added here takes part in the checks at once
// and must also go into sinkRecord and writeSink; otherwise its value is lost on the way out.
struct sink {
  std::int32_t Number = 0;
  std::uint16_t Port = 0;
  bool Flag = false;
  std::string Text;
  std::optional<std::string> Maybe;
  std::vector<std::int64_t> Numbers;
  std::vector<leaf> Leaves;
  std::optional<leaf> One;
  std::map<std::string, std::vector<std::string>> Lists;
  std::unordered_map<std::string, leaf> ByName;
  std::optional<std::vector<std::optional<bool>>> Flags;
  friend bool operator==(const sink&, const sink&) = default;
};

const json::record<leaf>& leafRecord() {
  // Built on the first call and kept until exit, so the returned reference stays valid for each
  // run.
  static const auto r =
      json::record<leaf>().field<&leaf::Name>("Name").field<&leaf::Small>("small").field<&leaf::Big>("Big");
  return r;
}

const json::record<sink>& sinkRecord() {
  static const auto r = json::record<sink>()
                            .field<&sink::Number>("Number")
                            .field<&sink::Port>("Port")
                            .field<&sink::Flag>("Flag")
                            .field<&sink::Text>("Text")
                            .field<&sink::Maybe>("Maybe")
                            .field<&sink::Numbers>("Numbers")
                            .field<&sink::Leaves>("Leaves", leafRecord())
                            .field<&sink::One>("One", leafRecord())
                            .field<&sink::Lists>("Lists")
                            .field<&sink::ByName>("ByName", leafRecord())
                            .field<&sink::Flags>("Flags");
  return r;
}

bool sameEntry(const entry& a, const entry& b) {
  return a.Path == b.Path && a.Bytes == b.Bytes && a.SHA256 == b.SHA256 && a.Executable == b.Executable;
}

bool sameEntries(const std::vector<entry>& a, const std::vector<entry>& b) {
  // The four-iterator form also compares lengths: lists of 2 and 3 entries are unequal, and
  // neither is read past its end. Order counts.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameEntry);
}

// Used for the bootstrap form too, although writeManifest then leaves out Episode, Files, Notice
// and Blocks. A bootstrap read must therefore leave those four at their defaults, or the round
// trip compares unequal.
bool sameManifest(const manifest& a, const manifest& b) {
  return a.Schema == b.Schema && a.World == b.World && a.Episode == b.Episode && a.State == b.State &&
         a.Release == b.Release && a.FilesBase == b.FilesBase && sameEntries(a.Files, b.Files) &&
         sameEntries(a.Launchers, b.Launchers) && a.Notice == b.Notice && a.Blocks == b.Blocks;
}

// Member names as a document may spell them.
using speller = std::string (*)(std::string_view);
std::string asIs(std::string_view n) { return std::string(n); }
// Changes ASCII letters only: "files_base" becomes "FILES_BASE".
std::string upper(std::string_view n) {
  std::string out(n);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}
// 's' as U+017F (long s) and 'k' as U+212A (Kelvin sign), which fold to them.
std::string folds(std::string_view n) {
  std::string out;
  for (char c : n) {
    if (c == 's' || c == 'S') out += "\xC5\xBF";
    else if (c == 'k' || c == 'K') out += "\xE2\x84\xAA";
    else out += c;
  }
  return out;
}
// readBoth picks by text length modulo 3: 9 bytes give asIs, 10 give upper, 11 give folds.
constexpr speller kSpellers[] = {asIs, upper, folds};

template <class T>
ojson optionalValue(const std::optional<T>& v) {
  // An empty optional is written as an explicit null, so reading null must give an empty optional
  // again.
  return v ? ojson(*v) : ojson(nullptr);
}

ojson writeLeaf(const leaf& l, speller name) {
  ojson j = ojson::object();
  j[name("Name")] = l.Name;
  // An int8_t goes out as a JSON number, not as a character: -5 is written -5.
  j[name("small")] = l.Small;
  j[name("Big")] = optionalValue(l.Big);
  return j;
}

ojson writeSink(const sink& s, speller name) {
  ojson j = ojson::object();
  j[name("Number")] = s.Number;
  j[name("Port")] = s.Port;
  j[name("Flag")] = s.Flag;
  j[name("Text")] = s.Text;
  j[name("Maybe")] = optionalValue(s.Maybe);
  j[name("Numbers")] = s.Numbers;
  // Starts as an array so that an empty list is written as [] and not as null, which a
  // default-made value would give.
  ojson leaves = ojson::array();
  for (const leaf& l : s.Leaves) leaves.push_back(writeLeaf(l, name));
  j[name("Leaves")] = leaves;
  j[name("One")] = s.One ? writeLeaf(*s.One, name) : ojson(nullptr);
  ojson lists = ojson::object();
  for (const auto& [k, v] : s.Lists) lists[k] = v;  // keys are data, never respelled
  j[name("Lists")] = lists;
  ojson byName = ojson::object();
  for (const auto& [k, v] : s.ByName) byName[k] = writeLeaf(v, name);
  j[name("ByName")] = byName;
  // A missing list and an empty one compare unequal, so they are written apart: null against [].
  // Elements may be null too, as in [true,null].
  if (s.Flags) {
    ojson flags = ojson::array();
    for (const std::optional<bool>& f : *s.Flags) flags.push_back(optionalValue(f));
    j[name("Flags")] = flags;
  } else {
    j[name("Flags")] = nullptr;
  }
  return j;
}

ojson writeEntry(const entry& e, speller name) {
  ojson j = ojson::object();
  j[name("Path")] = e.Path;
  j[name("Bytes")] = e.Bytes;
  j[name("SHA256")] = e.SHA256;
  j[name("Executable")] = e.Executable;
  return j;
}

ojson writeEntries(const std::vector<entry>& entries, speller name) {
  ojson a = ojson::array();
  for (const entry& e : entries) a.push_back(writeEntry(e, name));
  return a;
}

ojson writeManifest(const manifest& m, speller name, bool whole) {
  ojson j = ojson::object();
  j[name("Schema")] = m.Schema;
  j[name("World")] = m.World;
  j[name("State")] = m.State;
  j[name("Release")] = m.Release;
  j[name("files_base")] = m.FilesBase;
  j[name("launchers")] = writeEntries(m.Launchers, name);
  // The six members above are common to both forms; the rest belong to the whole manifest alone.
  if (!whole) return j;
  j[name("Episode")] = m.Episode;
  j[name("Files")] = writeEntries(m.Files, name);
  j[name("Notice")] = m.Notice;
  // Without Blocks the member is left out altogether, unlike the nulls of writeSink, so this also
  // covers reading a record that lacks a member.
  if (m.Blocks) {
    ojson blocks = ojson::object();
    for (const auto& [k, v] : *m.Blocks) blocks[k] = v;
    j[name("blocks")] = blocks;
  }
  return j;
}

// Reads `text` by `rec` in both modes and checks the properties common to all records.
template <class T, class Same, class Write>
void readBoth(std::string_view text, const json::record<T>& rec, Same same, Write write) {
  T strict, lenient;
  // json::read yields something that tests true on failure, hence the negation.
  const bool strictOk = !json::read(text, rec, strict, json::mode::strict);
  const bool lenientOk = !json::read(text, rec, lenient, json::mode::lenient);
  // The implication runs one way: lenient mode may accept text that strict mode refuses.
  if (strictOk) require(lenientOk && same(strict, lenient), "strict reading differs from lenient");
  if (!lenientOk) return;
  // The NUL and byte order mark tests stand beside accept() because nlohmann's parser skips a
  // leading UTF-8 mark and takes a NUL as the end of input, so it would pass both.
  require(text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF") &&
              nlohmann::json::accept(text),
          "accepted text is not exactly one JSON value");
  // Written from a record, every member is known: strict mode reads it back. One
  // spelling of the names per input keeps each run cheap.
  const std::string again = write(lenient, kSpellers[text.size() % std::size(kSpellers)]).dump();
  T back;
  require(!json::read(again, rec, back, json::mode::strict), "a record written out is refused");
  require(same(back, lenient), "a record written out reads back different");
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view text = fuzz::asText(data, size);
  const auto equal = [](const auto& a, const auto& b) { return a == b; };
  readBoth(text, sinkRecord(), equal, writeSink);
  readBoth(text, manifestRecord(), sameManifest, [](const manifest& m, speller n) { return writeManifest(m, n, true); });
  readBoth(text, bootstrapRecord(), sameManifest,
           [](const manifest& m, speller n) { return writeManifest(m, n, false); });
  readBoth(text, entryRecord(), sameEntry, writeEntry);
  return 0;
}
