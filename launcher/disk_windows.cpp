// Free space by GetDiskFreeSpaceExW, for long paths too.
#include "launcher/disk.h"

#include <windows.h>

#include "platform/text.h"

namespace orvane {

Result<std::uint64_t> space(const std::string& fullPath) {
  auto wide = toWide(fullPath);
  if (!wide) return fail(wide.error());
  // Past MAX_PATH a plain path is refused; its "\\?\" form is not.
  if (wide->size() >= MAX_PATH && wide->size() >= 3 && (*wide)[1] == L':' && (*wide)[2] == L'\\') {
    wide->insert(0, LR"(\\?\)");
  }
  // The bytes available to the caller: a disk quota is honoured.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) return fail(win32Error(GetLastError()));
  return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace orvane
