#include "launcher/player_folder.h"

#include <windows.h>

#include "platform/text.h"

namespace orvane {

std::optional<std::string> localAppData() {
  const DWORD n = GetEnvironmentVariableW(L"LocalAppData", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"LocalAppData", buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  buf.resize(got);
  // Text that is not valid UTF-16 names no folder we could open.
  auto text = fromWide(buf);
  if (!text) return std::string();
  return *text;
}

}  // namespace orvane
