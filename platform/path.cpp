#include "platform/path.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace orvane {

namespace {

bool windows(pathStyle style) { return concrete(style) == pathStyle::windows; }

// Names Win32 maps to devices whatever the folder or extension.
bool deviceName(std::string_view element) {
  std::string base = asciiLower(element.substr(0, element.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 6> plain{"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  if (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' && base[3] <= '9') {
    return true;
  }
  // COM and LPT with the superscript digits one, two and three (UTF-8).
  if (base.size() == 5 && (base.starts_with("com") || base.starts_with("lpt")) &&
      (base.substr(3) == "\xc2\xb9" || base.substr(3) == "\xc2\xb2" || base.substr(3) == "\xc2\xb3")) {
    return true;
  }
  return false;
}

// What Win32 would change or read differently: separators and drive or stream marks,
// wildcards and control characters, trailing dots or spaces, device names.
bool windowsElement(std::string_view element) {
  for (unsigned char c : element) {
    if (c < 0x20 || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') {
      return false;
    }
  }
  if (element.back() == '.' || element.back() == ' ') return false;
  return !deviceName(element);
}

// Calls `each` with every element of a "/"-path, stopping at the first false.
template <class F>
bool everyElement(std::string_view path, F each) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    if (!each(path.substr(start, end == std::string_view::npos ? end : end - start))) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

bool isSeparator(char c, pathStyle style) { return c == '/' || (c == '\\' && windows(style)); }

char preferredSeparator(pathStyle style) { return windows(style) ? '\\' : '/'; }

bool absolutePath(std::string_view path, pathStyle style) {
  if (!windows(style)) return !path.empty() && path.front() == '/';
  const auto sep = [](char c) { return isSeparator(c, pathStyle::windows); };
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && sep(path[2])) {
    return true;
  }
  // "\\server\share"; "\\?\" forms included.
  return path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]);
}

std::string fullJoin(std::string_view base, std::string_view relative, pathStyle style) {
  const char sep = preferredSeparator(style);
  std::string out(base);
  if (relative == "." || relative.empty()) return out;
  if (out.empty() || (out.back() != '/' && out.back() != '\\')) out += sep;
  for (char c : relative) out += c == '/' ? sep : c;
  return out;
}

std::string cleanPath(std::string_view path, pathStyle style) {
  const char sep = preferredSeparator(style);
  const auto separator = [style](char c) { return isSeparator(c, style); };
  std::string out;
  std::size_t at = 0;
  // A UNC or device path keeps its two leading separators, and "\\?\" or "\\.\" whole.
  if (windows(style) && path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    out = "\\\\";
    at = 2;
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator(path[3])) {
      out += path[2];
      out += sep;
      at = 4;
    }
  }
  if (out.empty() && !path.empty() && separator(path[0])) {
    out += sep;
    at = 1;
  }
  const std::size_t prefix = out.size();
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string_view element = path.substr(at, end - at);
    if (!element.empty() && element != ".") {
      if (out.size() > prefix && out.back() != sep) out += sep;
      out += element;
    }
    at = end + 1;
  }
  return out;
}

std::size_t lastSeparator(std::string_view path, pathStyle style) {
  return windows(style) ? path.find_last_of("\\/") : path.find_last_of('/');
}

std::string parentFolder(std::string_view path, pathStyle style) {
  const std::size_t cut = lastSeparator(path, style);
  if (cut == std::string_view::npos) return ".";
  std::string folder(path.substr(0, cut));
  // "/x" and "C:\x" keep their root: "/", "C:\".
  if (folder.empty() || (windows(style) && folder.back() == ':')) folder += path[cut];
  return folder;
}

bool confinedPath(std::string_view path) {
  if (path == ".") return true;
  if (path.empty() || path.front() == '/') return false;
  return everyElement(path, [](std::string_view element) {
    return !element.empty() && element != "." && element != ".." && element.find('\0') == std::string_view::npos;
  });
}

bool rootPath(std::string_view path, pathStyle style) {
  if (!confinedPath(path)) return false;
  if (!windows(style) || path == ".") return true;
  return everyElement(path, windowsElement);
}

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: then each is doubled and the
    // quote itself escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash is doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(std::string_view program, std::span<const std::string> args) {
  // The program name is read up to the next quote, without escapes.
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArgument(a);
  }
  return line;
}

}  // namespace orvane
