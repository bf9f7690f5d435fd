/*
 * Makes links, pipes and rename blocks through direct system calls, and undoes each in the
 * destructor of the object returned. A refusal by the system gives an empty result and no test
 * failure, so the caller decides what it means.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/fs.h"

namespace orvane::test {

madeEntry::~madeEntry() {
  // An empty path marks an entry that was moved from; its new owner does the removal.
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

struct renameBlock::state {
  int fd = -1;
  // The flag is cleared while the descriptor is still open. A folder left immutable would refuse
  // the removal of its entries, and so the cleanup of the test folder.
  ~state() {
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }
};
renameBlock::renameBlock(std::unique_ptr<state> s) : s_(std::move(s)) {}
renameBlock::renameBlock(renameBlock&&) noexcept = default;
renameBlock::~renameBlock() = default;

std::optional<renameBlock> blockRename(const std::string& folder) {
  auto s = std::make_unique<renameBlock::state>();
  s->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s->fd < 0) return std::nullopt;
  int flags = 0;
  // Setting flags replaces the whole set, so the present ones are read first and only the
  // immutable bit is added. On the early returns the state's destructor closes the descriptor.
  if (::ioctl(s->fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  flags |= FS_IMMUTABLE_FL;
  if (::ioctl(s->fd, FS_IOC_SETFLAGS, &flags) != 0) return std::nullopt;
  return renameBlock(std::move(s));
}

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

bool moveEntry(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace orvane::test
