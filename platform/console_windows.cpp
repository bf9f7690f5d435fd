#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/text.h"

namespace orvane {

namespace {
// WriteFile, not the C runtime: its wide output cuts non-ASCII text short.
bool writeBytes(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

// A console reads bytes in its own code page, which turns UTF-8 Thai into other
// letters: it is given UTF-16, in pieces that never split a surrogate pair.
bool writeWide(HANDLE h, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t n = text.size() > kPiece ? kPiece : text.size();
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    DWORD done = 0;
    if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(n), &done, nullptr) || done == 0) return false;
    text.remove_prefix(done);
  }
  return true;
}

bool writeAll(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // Text that is no UTF-8 (or holds a NUL) goes out as the bytes it is.
    if (auto wide = toWide(bytes)) return writeWide(h, *wide);
  }
  return writeBytes(h, bytes);
}
}  // namespace

bool writeStdout(std::string_view bytes) { return writeAll(STD_OUTPUT_HANDLE, bytes); }
bool writeStderr(std::string_view bytes) { return writeAll(STD_ERROR_HANDLE, bytes); }

std::vector<std::string> commandArguments() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(fromWide(wide[i]).value_or(std::string()));
    LocalFree(wide);
  }
  return args;
}

}  // namespace orvane
