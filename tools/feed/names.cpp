// Each payload name that the program's path rule refuses, with the part of the rule it
// breaks. The verdict stays the program's own (safe); this only says why, so that a
// folder with several bad names is fixed in one go.
#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/slashpath.h"
#include "platform/text.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

constexpr std::size_t kMaxPathBytes = 240;

std::string single(std::string_view text) { return "'" + std::string(text) + "'"; }

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ' ' ||
         c == '-';
}

// The first part of the rule that `path` breaks.
std::string whyUnsafe(std::string_view path) {
  if (path.size() > kMaxPathBytes)
    return "the path is " + std::to_string(path.size()) + " bytes long; at most " + std::to_string(kMaxPathBytes);
  if (asciiLower(path.substr(0, 9)) == ".launcher") return "the program keeps names beginning with '.launcher' for itself";
  if (slashpath::clean(path) != path) return "not a plain relative path";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    const std::string in = element.size() == path.size() ? "" : " in " + single(element);
    for (std::size_t i = 0; i < element.size(); ++i) {
      const auto byte = static_cast<unsigned char>(element[i]);
      if (allowed(element[i])) continue;
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      const std::string at = " at offset " + std::to_string(i) + " in " + single(element);
      if (byte >= 0x80) return "non-ASCII byte " + std::string(hex) + at;
      if (byte < 0x20 || byte == 0x7f) return "control byte " + std::string(hex) + at;
      return "character '" + std::string(1, element[i]) + "'" + at + " (letters, digits, '_', '.', ' ' and '-' only)";
    }
    if (reservedDeviceName(element)) return "reserved name " + single(element);
    if (element.back() == ' ') return "trailing space" + in;
    if (element.back() == '.') return "trailing full stop" + in;
    start = end + 1;
  }
  return "refused by the path rule";
}

}  // namespace

std::vector<refusedName> refusedNames(const std::vector<std::string>& paths, std::size_t cap, std::size_t& found) {
  std::vector<refusedName> out;
  found = 0;
  const auto note = [&](const std::string& path, std::string reason) {
    ++found;
    if (out.size() < cap) out.push_back({path, std::move(reason)});
  };
  // By lower-cased path, the first name met: the program ignores case.
  std::map<std::string, std::string> seen;
  for (const std::string& path : paths) {
    if (!safe(path)) {
      note(path, whyUnsafe(path));
      continue;
    }
    const auto [at, fresh] = seen.emplace(asciiLower(path), path);
    if (!fresh) note(path, "differs only in case from " + single(at->second));
  }
  for (const auto& [lower, path] : seen) {
    for (std::string up = slashpath::parent(lower); up != "."; up = slashpath::parent(up)) {
      if (const auto file = seen.find(up); file != seen.end())
        note(path, "needs a folder where the file " + single(file->second) + " is (the program ignores case)");
    }
  }
  return out;
}

}  // namespace orvane::feedtool
