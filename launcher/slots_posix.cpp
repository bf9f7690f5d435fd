// The named objects on Linux: a Unix socket bound to the abstract name "Global\" + name.
// A bind succeeds only while no socket holds the name; the kernel frees the name when
// the socket is closed, also when its process dies. Abstract names live in no folder,
// so there is no file to plant a link in and nothing stale after a crash; like
// "Global\" on Windows they are seen by every user of the machine.
//
// Gate: the holder listens on its socket. A waiter connects without being accepted and
// polls; the kernel hangs the connection up when the holder's socket closes, and the
// waiter binds again. As on Windows, the thread that holds the gate may take it again
// (the ownership nests); another thread of this process waits like another process.
#include "launcher/slots.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/player.h"

namespace orvane {

namespace {

using clock = std::chrono::steady_clock;

struct address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

Result<address> addressOf(const std::string& full) {
  address a;
  a.addr.sun_family = AF_UNIX;
  if (full.find('\0') != std::string::npos) return fail(errnoError(EINVAL));
  if (full.size() + 1 > sizeof a.addr.sun_path) return fail(errnoError(ENAMETOOLONG));
  // sun_path[0] stays NUL: the abstract namespace.
  full.copy(a.addr.sun_path + 1, full.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
  return a;
}

// The socket bound to the name, or -1 when someone else holds it.
Result<int> bindName(const address& a) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errnoError(errno));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) return fd;
  const int err = errno;
  ::close(fd);
  if (err == EADDRINUSE) return -1;
  return fail(errnoError(err));
}

// Waits until the holder of the name may have let go or the deadline passes.
// False: the wait itself failed.
bool waitForRelease(const address& a, clock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  auto remaining = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  };
  bool ok = true;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, remaining()) < 0) {
      if (errno != EINTR) {
        ok = false;
        break;
      }
    }
  } else if (errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) {
    // Freed just now, held by a socket that does not listen, or the queue is full:
    // look again shortly.
    const int ms = std::min(remaining(), 10);
    ::poll(nullptr, 0, ms);
  } else {
    ok = false;
  }
  ::close(fd);
  return ok;
}

// Gates held by this process: the thread that owns one and how often it took it.
struct heldGate {
  int fd = -1;
  std::thread::id owner;
  int count = 0;
};
std::mutex gatesLock;
std::map<std::string, heldGate> gates;

struct posixLease final : lease {
  int fd = -1;               // a slot event's socket
  bool gate = false;
  std::string name;          // a gate's entry in `gates`
  std::thread::id owner;
  bool closed = false;

  ~posixLease() override {
    if (!closed) (void)close();
  }

  Error close() override {
    if (closed) return std::make_error_code(std::errc::bad_file_descriptor);
    if (!gate) {
      closed = true;
      return ::close(fd) == 0 ? Error() : errnoError(errno);
    }
    if (std::this_thread::get_id() != owner) return std::make_error_code(std::errc::operation_not_permitted);
    closed = true;
    Error result;
    {
      std::lock_guard lock(gatesLock);
      auto it = gates.find(name);
      if (it != gates.end() && --it->second.count == 0) {
        if (::close(it->second.fd) != 0) result = errnoError(errno);
        gates.erase(it);
      }
    }
    unpinThread();
    return result;
  }

  Error inherit(childProcess& child) override {
    if (closed) return std::make_error_code(std::errc::bad_file_descriptor);
    if (gate) return std::make_error_code(std::errc::operation_not_supported);
    child.objects.push_back(static_cast<std::uintptr_t>(fd));
    return {};
  }
};

std::unique_ptr<lease> gateLease(const std::string& full) {
  auto l = std::make_unique<posixLease>();
  l->gate = true;
  l->name = full;
  l->owner = std::this_thread::get_id();
  return l;
}

Result<std::unique_ptr<lease>> acquireGate(const std::string& full, const address& a, bool wait,
                                           std::chrono::milliseconds patience) {
  {
    std::lock_guard lock(gatesLock);
    auto it = gates.find(full);
    if (it != gates.end() && it->second.owner == std::this_thread::get_id()) {
      ++it->second.count;
      return gateLease(full);
    }
  }
  const auto deadline = clock::now() + (wait ? patience : std::chrono::milliseconds(0));
  for (;;) {
    auto fd = bindName(a);
    if (!fd) return fail(fd.error());
    if (*fd >= 0) {
      if (::listen(*fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(*fd);
        return fail(errnoError(err));
      }
      std::lock_guard lock(gatesLock);
      gates[full] = heldGate{*fd, std::this_thread::get_id(), 1};
      return gateLease(full);
    }
    if (!wait || clock::now() >= deadline || !waitForRelease(a, deadline)) return fail(errUpdating);
  }
}

}  // namespace

Result<std::unique_ptr<lease>> acquire(std::string_view name, bool gate, bool wait,
                                       std::chrono::milliseconds patience) {
  const std::string full = "Global\\" + std::string(name);
  auto a = addressOf(full);
  if (!a) return fail(a.error());

  if (!gate) {
    auto fd = bindName(*a);
    if (!fd) return fail(fd.error());
    if (*fd < 0) return std::unique_ptr<lease>();  // taken
    auto l = std::make_unique<posixLease>();
    l->fd = *fd;
    return std::unique_ptr<lease>(std::move(l));
  }

  pinThread();
  auto got = acquireGate(full, *a, wait, patience);
  if (!got) unpinThread();
  return got;
}

}  // namespace orvane
