#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/fs.h"

namespace orvane::test {

madeEntry::~madeEntry() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::optional<madeEntry> makeLink(const std::string& target, const std::string& link, bool) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::nullopt;
  return madeEntry(link);
}

std::optional<madeEntry> makePipe(const std::string& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return std::nullopt;
  return madeEntry(path);
}

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

bool moveEntry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace orvane::test
