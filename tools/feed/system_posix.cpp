// What the tool asks of the system directly: whether standard error is a terminal,
// its umask, interrupt signals, the lock of a feed folder and its flush.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) { gInterrupted = 1; }
}  // namespace

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void publicFiles() { ::umask(022); }

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

bool interrupted() { return gInterrupted != 0; }

folderLock::~folderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<folderLock> lockFolder(const std::string& fullPath, std::string_view command) {
  const int fd = ::open(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse("cannot open the feed folder " + fullPath + ": " + said(errnoError(errno)));
  folderLock held(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      // One lock for both commands: either may hold it.
      const std::string other = command == "publish" ? "an upload" : "a publish";
      return refuse(code::kBusy, "another " + std::string(command) + " or " + other + " of " + fullPath + " is running");
    }
    return refuse("cannot lock the feed folder " + fullPath + ": " + said(errnoError(errno)));
  }
  return held;
}

Outcome<void> flushFileSystem(const std::string& fullPath) {
  const int fd = ::open(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return refuse("cannot open the feed folder " + fullPath + ": " + said(errnoError(errno)));
  const int done = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (done != 0) return refuse("cannot flush the feed folder " + fullPath + " to disk: " + said(errnoError(err)));
  return {};
}

}  // namespace orvane::feedtool
