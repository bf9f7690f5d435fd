/*
 * Drives the feed server process over one control connection per object, with each request sent as
 * one line of JSON and answered by one line. The constructor finds the control port, connects, has
 * the test CA trusted once per process, then asks for a listener whose port the later requests
 * name. Failures are added to the running test instead of being thrown, and a failed call yields
 * an empty object, so callers fall back to their default values.
 */
#include "tests/support/feed_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>

#include "tests/support/support.h"

namespace orvane::test {

namespace {
// Where the server is: a state folder whose control.port names its control port (ctest
// sets it for the fixture that starts the server), else the port itself (the test
// command sets it for the Windows suite). The folder wins, so that a port left in the
// caller's environment never pairs ctest's CA with another server.
constexpr const char* kStateVariable = "ORVANE_FEED_STATE";
constexpr const char* kServerVariable = "ORVANE_FEED_SERVER";

// A state folder that is set is final: when its control.port cannot be read the test fails, and
// the port variable is not tried. An empty variable counts as unset.
std::optional<std::string> controlPort() {
  if (const auto state = getEnv(kStateVariable); state && !state->empty()) {
    std::ifstream in(*state + "/control.port");
    std::string port;
    if (in >> port) return port;
    ADD_FAILURE() << "no feed server: " << *state << "/control.port cannot be read (" << kStateVariable
                  << " names the fixture's folder; its FeedServerStart test starts the server)";
    return std::nullopt;
  }
  if (const auto port = getEnv(kServerVariable); port && !port->empty()) return port;
  ADD_FAILURE() << "no feed server: neither " << kStateVariable << " nor " << kServerVariable
                << " is set (ctest and scripts/test start tests/support/feed_server.py and set one)";
  return std::nullopt;
}

const char* kindName(listenerKind kind) {
  switch (kind) {
    case listenerKind::trusted: return "trusted";
    case listenerKind::otherHost: return "otherhost";
    case listenerKind::untrusted: return "untrusted";
    case listenerKind::plain: return "none";
    case listenerKind::silent: return "silent";
    case listenerKind::expired: return "expired";
    case listenerKind::tls11: return "tls1.1";
  }
  return "trusted";
}
}  // namespace

// Each early return leaves port_ at 0, which is what ok() reports as unreachable.
feedServer::feedServer(listenerKind kind, int listenPort) : kind_(kind) {
  const auto port = controlPort();
  if (!port) return;
  control_ = line::connect(std::atoi(port->c_str()));
  if (!control_) {
    ADD_FAILURE() << "the feed server at 127.0.0.1:" << *port << " does not answer";
    return;
  }
  static std::once_flag trusted;
  // This needs control_ to be connected already, since the certificate is fetched through this
  // object's own call, and it comes before any TLS client could need the CA.
  std::call_once(trusted, [&] { trustTestCA(call({{"op", "ca"}}).value("pem", "")); });
  nlohmann::json listen = {{"op", "listen"}, {"tls", kindName(kind)}};
  if (listenPort != 0) listen["port"] = listenPort;
  port_ = call(listen).value("port", 0);
  if (port_ == 0) ADD_FAILURE() << "the feed server gave no listener";
}

feedServer::~feedServer() = default;

// Bytes after the line break stay in pending_ for the next call: if "a\nb\n" arrives in one read,
// the first call gives "a" and the second gives "b" without reading again.
bool feedServer::line::receive(std::string& text) {
  for (;;) {
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    char buf[65536];
    const long n = receiveSome(buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string feedServer::origin() const {
  if (kind_ == listenerKind::plain) return "http://127.0.0.1:" + std::to_string(port_);
  return "https://localhost:" + std::to_string(port_);
}

// Sending and receiving strictly alternate, so the line read belongs to this request. dump()
// escapes line breaks inside strings, which keeps a request on one line.
nlohmann::json feedServer::call(const nlohmann::json& request) {
  std::string answer;
  if (!control_ || !control_->send(request.dump() + "\n") || !control_->receive(answer)) {
    ADD_FAILURE() << "feed server control failed for " << request.dump();
    return nlohmann::json::object();
  }
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends in the failure below.
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (!parsed.is_object() || parsed.contains("error")) {
    ADD_FAILURE() << "feed server refused " << request.dump() << ": " << answer;
    return nlohmann::json::object();
  }
  return parsed;
}

void feedServer::script(std::string_view path, const nlohmann::json& response) {
  call({{"op", "script"}, {"port", port_}, {"path", path}, {"response", response}});
}

nlohmann::json feedServer::requests(std::size_t from) {
  return call({{"op", "requests"}, {"port", port_}, {"from", from}}).value("requests", nlohmann::json::array());
}

int feedServer::connections() { return call({{"op", "requests"}, {"port", port_}}).value("connections", 0); }

}  // namespace orvane::test
