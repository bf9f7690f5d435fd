// The client side of the local feed server (tests/support/feed_server.py), which ctest
// (a fixture) and the test command start before the suites: each feedServer is one control connection
// with one listener of its own, scripted per path and asked afterwards what it saw.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::test {

// How a listener talks: TLS with a certificate for localhost from the test CA (which
// the suites trust), TLS for another host name from the same CA, TLS from a CA that
// nobody trusts, plain HTTP, or a port that accepts connections and never speaks; and
// TLS with a localhost certificate from the test CA that has expired; the trusted
// certificate over TLS 1.0 and 1.1 only.
enum class listenerKind { trusted, otherHost, untrusted, plain, silent, expired, tls11 };

class feedServer {
 public:
  // `port` 0: any free port; another: that port (a program with a built-in origin).
  explicit feedServer(listenerKind kind = listenerKind::trusted, int listenPort = 0);
  ~feedServer();
  feedServer(const feedServer&) = delete;
  feedServer& operator=(const feedServer&) = delete;

  // False (with a test failure already added) when the server cannot be reached.
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // "https://localhost:port", or "http://127.0.0.1:port" for a plain listener.
  std::string origin() const;

  // The answer to a GET of `path` (as sent, percent-encoding included, with its
  // leading "/"); the fields are those of feed_server.py.
  void script(std::string_view path, const nlohmann::json& response);
  // Every request so far: [{"method", "path", "version", "headers": [[name, value]...],
  // "connection": n}...]; with `from`, those after the first `from`.
  nlohmann::json requests(std::size_t from = 0);
  // How many connections the listener accepted.
  int connections();

  struct line;  // the control connection, per platform

 private:
  nlohmann::json call(const nlohmann::json& request);

  std::unique_ptr<line> control_;
  listenerKind kind_;
  int port_ = 0;
};

// Platform side: a line-based TCP connection to 127.0.0.1, and the trust of the test CA
// where the platform needs it in code (the Windows root store of the test's prefix).
struct feedServer::line {
  virtual ~line() = default;
  virtual bool send(const std::string& text) = 0;
  // Some bytes into `buf`; 0 or less at the end or on an error.
  virtual long receiveSome(char* buf, std::size_t size) = 0;
  static std::unique_ptr<line> connect(int port);

  // One line without its "\n".
  bool receive(std::string& text);

 private:
  std::string pending_;
};
void trustTestCA(const std::string& pem);

}  // namespace orvane::test
