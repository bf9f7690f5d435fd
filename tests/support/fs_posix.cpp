#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fs.h"

namespace orvane::test {

bool makeLink(const std::string& target, const std::string& link, bool) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makePipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

}  // namespace orvane::test
