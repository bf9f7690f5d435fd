#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "tests/support/fs.h"

namespace orvane::test {

bool makeLink(const std::string& target, const std::string& link, bool folder) {
  auto t = toWide(target);
  auto l = toWide(link);
  if (!t || !l) return false;
  std::replace(t->begin(), t->end(), L'/', L'\\');
  DWORD flags = folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  flags |= 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
  if (!CreateSymbolicLinkW(l->c_str(), t->c_str(), flags) &&
      !CreateSymbolicLinkW(l->c_str(), t->c_str(), flags & ~0x2u)) {
    return false;
  }
  return GetFileAttributesW(l->c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool makePipe(const std::string&) { return false; }

void makeDirs(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(toWide(path).value()));
}

}  // namespace orvane::test
