#include <windows.h>

#include "platform/console.h"

namespace orvane {

namespace {
// WriteFile, not the C runtime: its wide output cuts non-ASCII text short.
bool writeAll(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}
}  // namespace

bool writeStdout(std::string_view bytes) { return writeAll(STD_OUTPUT_HANDLE, bytes); }
bool writeStderr(std::string_view bytes) { return writeAll(STD_ERROR_HANDLE, bytes); }

}  // namespace orvane
