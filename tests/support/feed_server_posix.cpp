/*
 * Carries the control connection over a blocking loopback socket on POSIX. connect hands out a
 * line object only once the connection stands, and that object then owns the descriptor and closes
 * it.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/feed_server.h"

namespace orvane::test {

namespace {
class posixLine final : public feedServer::line {
 public:
  explicit posixLine(int fd) : fd_(fd) {}
  ~posixLine() override { ::close(fd_); }

  bool send(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      // The kernel may take only part of the text, so the loop continues after the bytes already
      // sent. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
      // would end the test process.
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  long receiveSome(char* buf, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

 private:
  int fd_;
};
}  // namespace

std::unique_ptr<feedServer::line> feedServer::line::connect(int port) {
  // Close-on-exec keeps programs started by a test from inheriting the connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<posixLine>(fd);
}

// OpenSSL's own convention trusts the test CA here: the test command points
// SSL_CERT_FILE at it, and nothing in code changes.
void trustTestCA(const std::string&) {}

}  // namespace orvane::test
