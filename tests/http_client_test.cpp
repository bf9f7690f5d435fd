// The HTTP client of this target (libcurl on Linux, WinHTTP under Wine) against the
// local feed server: the request each backend puts on the wire, and the URL that its
// failures name. Both suites run these same cases and expect the same lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/http.h"
#include "tests/support/feed_server.h"
#include "tests/support/published_feed.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::feedServer;

std::shared_ptr<httpClient> quickClient() {
  auto c = newHttpClient(test::quickFeed().http);
  EXPECT_TRUE(c.has_value()) << toString(c.error());
  return c ? *c : nullptr;
}

// The request's header lines as the server read them, "Name: value", in byte order
// (the order of distinct names means nothing to HTTP, and the libraries differ in it).
std::vector<std::string> headerLines(const nlohmann::json& request) {
  std::vector<std::string> out;
  for (const auto& h : request["headers"]) out.push_back(h[0].get<std::string>() + ": " + h[1].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HttpClient, TheSameRequestFromEitherBackend) {
  feedServer server;
  ASSERT_TRUE(server.ok());
  // A proxy that the environment names is none of the client's: the request goes
  // straight to the origin, or it would fail at this closed port.
  std::vector<std::unique_ptr<test::scopedEnv>> proxies;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    proxies.push_back(std::make_unique<test::scopedEnv>(name, "http://127.0.0.1:1"));
  }
  server.script("/releases/44/release.sig", {{"body", "sig"}});
  const auto client = quickClient();
  ASSERT_TRUE(client);
  const std::string host = "Host: localhost:" + std::to_string(server.port());
  const struct {
    const char* name;
    httpHeaders extra;
    std::vector<std::string> want;  // in byte order
  } cases[] = {
      {"the policy's lines alone",
       {},
       {"Accept-Encoding: identity", "Cache-Control: no-cache", "Connection: Keep-Alive", host}},
      {"a caller's header after them",
       {{"X-Trace", "7"}},
       {"Accept-Encoding: identity", "Cache-Control: no-cache", "Connection: Keep-Alive", host, "X-Trace: 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server.requests().size();
    auto response = client->get(context::background(), server.origin() + "/releases/44/release.sig", c.extra);
    ASSERT_TRUE(response.has_value()) << toString(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(readUpTo(*response->body, 100), "sig");
    const auto seen = server.requests(before);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["path"], "/releases/44/release.sig");
    EXPECT_EQ(seen[0]["version"], "HTTP/1.1");
    EXPECT_EQ(headerLines(seen[0]), c.want) << seen[0].dump();
  }
  // What the policy sets, a caller cannot set again; nothing goes out.
  const std::size_t before = server.requests().size();
  auto refused = client->get(context::background(), server.origin() + "/x", {{"Accept-Encoding", "gzip"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), httpError(httpFailure::badRequest));
  EXPECT_EQ(server.requests().size(), before);
}

// A failed request names its URL: before any response, and while its body is read.
TEST(HttpClient, FailuresNameTheUrl) {
  feedServer server;
  ASSERT_TRUE(server.ok());
  const auto client = quickClient();
  ASSERT_TRUE(client);

  server.script("/dropped", {{"drop", true}});
  const std::string dropped = server.origin() + "/dropped";
  auto none = client->get(context::background(), dropped, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().where(), dropped) << toString(none.error());
  EXPECT_TRUE(toString(none.error()).starts_with(dropped + ": ")) << toString(none.error());

  server.script("/cut", {{"body", "abcdef"}, {"cutAfter", 3}});
  const std::string cut = server.origin() + "/cut";
  auto response = client->get(context::background(), cut, {});
  ASSERT_TRUE(response.has_value()) << toString(response.error());
  auto body = readUpTo(*response->body, 100);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().where(), cut) << toString(body.error());
}

}  // namespace
}  // namespace orvane
