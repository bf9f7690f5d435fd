#include <sys/statvfs.h>

#include <cerrno>

#include "launcher/install.h"

namespace orvane {

Result<std::uint64_t> space(const std::string& fullPath) {
  if (fullPath.find('\0') != std::string::npos) return fail(errnoError(EINVAL));
  struct statvfs st {};
  if (::statvfs(fullPath.c_str(), &st) != 0) return fail(errnoError(errno));
  // f_bavail honours the blocks kept back for the superuser.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace orvane
