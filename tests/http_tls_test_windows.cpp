// The TLS versions of the Windows client's WinHTTP session: what it offers the system
// and keeps, and a server that speaks nothing newer than TLS 1.1 refused, which
// WinHTTP left to its own default reaches.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http_tls.h"
#include "tests/support/feed_server.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(HttpTls, OffersTls12AndNewerOnly) {
  const struct {
    const char* name;
    bool (*system)(std::uint32_t);
    std::uint32_t want;
  } cases[] = {
      {"a system that takes the TLS 1.3 flag", [](std::uint32_t) { return true; }, kTls12 | kTls13},
      {"a system that refuses it (Windows 7 and 8 with TLS 1.2)", [](std::uint32_t f) { return (f & kTls13) == 0; },
       kTls12},
      {"a system without TLS 1.2: its own default stays", [](std::uint32_t) { return false; }, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> offered;
    const std::uint32_t got = askTlsVersions([&](std::uint32_t flags) {
      offered.push_back(flags);
      return c.system(flags);
    });
    EXPECT_EQ(got, c.want) << c.name;
    ASSERT_FALSE(offered.empty()) << c.name;
    for (const std::uint32_t flags : offered) {
      EXPECT_EQ(flags & ~(kTls12 | kTls13), 0u) << c.name << ": offered 0x" << std::hex << flags;
      EXPECT_NE(flags & kTls12, 0u) << c.name << ": offered 0x" << std::hex << flags;
    }
  }
}

TEST(HttpTls, SessionAsksForTls12And13) {
  auto client = newHttpClient();
  ASSERT_TRUE(client.has_value()) << toString(client.error());
  // Wine takes both flags, as Windows 11 does.
  EXPECT_EQ(sessionTlsVersions(**client), kTls12 | kTls13);
  // Closing the idle connections opens a fresh session, which asks again.
  (*client)->closeIdle();
  EXPECT_EQ(sessionTlsVersions(**client), kTls12 | kTls13);
}

// The status of a GET through a WinHTTP session with no protocol option of ours, or 0.
DWORD defaultSessionStatus(int port, const wchar_t* path) {
  DWORD status = 0;
  HINTERNET s = WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET c = s != nullptr ? WinHttpConnect(s, L"localhost", static_cast<INTERNET_PORT>(port), 0) : nullptr;
  HINTERNET r = c != nullptr ? WinHttpOpenRequest(c, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                             : nullptr;
  DWORD size = sizeof status;
  if (r == nullptr || !WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(r, nullptr) ||
      !WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    status = 0;
  }
  for (HINTERNET h : {r, c, s}) {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  return status;
}

TEST(HttpTls, RefusesServerBelowTls12) {
  test::feedServer server(test::listenerKind::tls11);
  ASSERT_TRUE(server.ok());
  server.script("/release.json", {{"body", "{}"}});
  // The server works, and WinHTTP's own default would take TLS 1.1: the refusal below is
  // the session's.
  ASSERT_EQ(defaultSessionStatus(server.port(), L"/release.json"), 200u);
  ASSERT_EQ(server.requests().size(), 1u);

  httpSettings quick;
  quick.handshakeTimeout = 5s;
  quick.headerTimeout = 5s;
  quick.overallTimeout = 10s;
  auto client = newHttpClient(quick);
  ASSERT_TRUE(client.has_value()) << toString(client.error());
  auto got = (*client)->get(context::background(), server.origin() + "/release.json", {});
  EXPECT_FALSE(got.has_value()) << "status " << (got ? got->status : 0);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace orvane
