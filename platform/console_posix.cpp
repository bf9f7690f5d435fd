/*
 * Sends bytes straight to the standard descriptors with write, without a buffer of its own, so
 * nothing needs flushing.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace orvane {

namespace {
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take only part; the loop sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
}  // namespace

bool writeStdout(std::string_view bytes) { return writeAll(STDOUT_FILENO, bytes); }
bool writeStderr(std::string_view bytes) { return writeAll(STDERR_FILENO, bytes); }

}  // namespace orvane
