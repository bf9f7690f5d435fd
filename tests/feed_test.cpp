// The feed client against the real local feed server: the origin's rules, the request
// form, the response rules, small objects, time-outs, cancellation, connection reuse;
// the built-in key's decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/release.h"
#include "launcher/settings.h"
#include "platform/crypto.h"
#include "platform/pem.h"
#include "platform/text.h"
#include "tests/support/feed_server.h"
#include "tests/support/manifest_builder.h"
#include "tests/support/published_feed.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::base64;
using test::feedServer;
using test::listenerKind;

// The fetch tests need no key that fits a signature: newFeed checks the length, and feed.bytes and
// feed.get are used here on unsigned bodies. FeedCurrent, which does verify, puts its own signer's
// public key in place of this one.
const std::string kKey(32, '\x07');

// A fetch ends in one of two refusals: verify when an answer came but breaks a rule or stops
// short, offline when the exchange gave no answer to judge. Redirects count as offline, as the
// tables below show.
enum class outcome { ok, verify, offline };

// Success is a default-constructed Error, so callers turn a result into an argument with `r ?
// Error() : r.error()`. The failures are non-fatal: a table goes on to its next case, and `what`
// tells which one failed.
void expectOutcome(const Error& err, outcome want, const std::string& what) {
  switch (want) {
    case outcome::ok: EXPECT_FALSE(err) << what << ": " << toString(err); break;
    case outcome::verify: EXPECT_TRUE(matches(err, errVerify)) << what << ": " << toString(err); break;
    case outcome::offline: EXPECT_TRUE(matches(err, errOffline)) << what << ": " << toString(err); break;
  }
}

// The slow-server cases below are timed against these: a slow server costs a test a
// second, not twenty.
feedOptions quick() { return test::quickFeed({.handshake = 2s, .header = 700ms, .overall = 5s, .current = 3s}); }

// Whether plain http is allowed follows from the server's own origin, so TLS and plain listeners
// can share this helper. A function that returns a value cannot use ASSERT, so a refused origin is
// recorded as a failure and an empty feed is returned.
feed feedFor(const feedServer& server, const feedOptions& options = quick()) {
  auto f = newFeed(server.origin(), kKey, server.origin().starts_with("http:"), options);
  EXPECT_TRUE(f.has_value()) << server.origin();
  return f ? std::move(*f) : feed{};
}

// Scripts each case's response at prefix + its index.
template <class Cases>
void scriptCases(feedServer& server, const Cases& cases, const std::string& prefix) {
  // Paths go by position: with prefix "case" the first response is at /case0, the second at
  // /case1. The calling test keeps a counter of its own and must walk the same table in the same
  // order, or a case is judged by another's response.
  int i = 0;
  for (const auto& c : cases) server.script("/" + prefix + std::to_string(i++), c.response);
}

TEST(FeedOrigin, Rules) {
  const struct {
    std::string origin;
    // The flag adds plain http on loopback and nothing else: ftp and http to another host stay
    // refused with it set.
    bool allowLocalHTTP;
    bool accepted;
  } cases[] = {
      {"https://feed.example", false, true},
      {"https://feed.example:8443", false, true},
      {"HTTPS://feed.example", false, true},
      {"https://127.0.0.1", false, true},
      {"https://[::1]:443", false, true},
      {"https://[2001:db8::8:800:200c:417a]", false, true},
      {"https://[::ffff:192.0.2.1]:8443", false, true},
      {"https://[::1.]:8443", false, false},  // not an IPv6 address: no URL parser reads it
      {"https://[1:2:3:4:5:6:7:8:9]", false, false},
      {"https://[1::2::3]", false, false},
      {"https://[::ffff:192.0.2.256]", false, false},
      {"https://[12345::1]", false, false},
      {"https://%e0%b9%84%e0%b8%97.example", false, true},  // escapes of non-ASCII text
      {"https://%16f", false, false},  // an escaped control byte: no URL parser reads it
      {"https://feed%2eexample", false, false},
      {"https://feed%", false, false},
      {"https://feed%e", false, false},
      {"https://feed.example/", false, false},
      {"https://feed.example:8443/", false, false},
      {"https://feed.example/files", false, false},
      {"https://feed.example?", false, false},
      {"https://feed.example?a=1", false, false},
      {"https://feed.example#top", false, false},
      {"https://user@feed.example", false, false},
      {"https://user:pw@feed.example", false, false},
      {"https://", false, false},
      {"https://:443", false, false},
      {"https://feed.example:", false, false},
      {"https://feed.example:https", false, false},
      {"https://feed example", false, false},
      {"feed.example", false, false},
      {"https:feed.example", false, false},
      {"", false, false},
      {"ftp://feed.example", true, false},
      {"http://feed.example", true, false},
      {"http://127.0.0.1:8080", true, true},
      {"http://127.0.0.1", true, true},
      {"HTTP://127.0.0.1:8080", true, true},
      {"http://127.0.0.1:8080", false, false},
      {"http://localhost:8080", true, false},
      {"http://localhost:8080", false, false},
      {"http://127.0.0.2:8080", true, false},
  };
  for (const auto& c : cases) {
    auto f = newFeed(c.origin, kKey, c.allowLocalHTTP);
    if (c.accepted) {
      // ASSERT here, because the lines after it dereference the result.
      ASSERT_TRUE(f.has_value()) << c.origin << ": " << toString(f.error());
      EXPECT_EQ(f->origin, c.origin);  // as written, not normalised
      EXPECT_EQ(f->key, kKey);
      // Both mode flags start out false; a caller that wants the player or bootstrap rules sets
      // them on the feed afterwards, as FeedCurrent::make does.
      EXPECT_FALSE(f->player);
      EXPECT_FALSE(f->bootstrap);
      EXPECT_NE(f->client, nullptr);
    } else {
      EXPECT_FALSE(f.has_value()) << c.origin;
      // EXPECT_FALSE does not end the test, so error() is read only when there is one: a wrongly
      // accepted origin then fails as one line of the table.
      if (!f) {
        EXPECT_TRUE(matches(f.error(), errVerify)) << c.origin << ": " << toString(f.error());
      }
    }
  }
}

// 31 and 33 stand on either side of the one accepted length, 0 is the missing key, and 64 is what
// the same key would measure if its hex text were passed undecoded.
TEST(FeedOrigin, KeyMustBe32Bytes) {
  for (const std::size_t n : {0, 31, 33, 64}) {
    auto f = newFeed("https://feed.example", std::string(n, 'k'), false);
    ASSERT_FALSE(f.has_value()) << n;
    EXPECT_TRUE(matches(f.error(), errVerify)) << n;
  }
}

TEST(FeedGet, RequestForm) {
  feedServer server;
  ASSERT_TRUE(server.ok());
  const std::string sent = "/dir/a%20b+c$&,:;=@~-_.%25%C3%BC%3F%23%22%5C%09~";
  server.script(sent, {{"body", "found"}});
  const feed f = feedFor(server);
  // The path is passed unescaped, so its percent sign is a plain character and must be escaped
  // too. In the literal, the escape \\xBC ends at the question mark because that is no hex digit.
  auto got = f.bytes(context::background(), "dir/a b+c$&,:;=@~-_.%\xC3\xBC?#\"\\\t~", 100);
  EXPECT_TRUE(got.has_value()) << toString(got.error());
  if (got) {
    EXPECT_EQ(*got, "found");
  }

  const json requests = server.requests();
  // Exactly one request: no probe before it and no retry after it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], sent);
  // Values are gathered in lists, not in a map, so a header sent twice shows as two entries and
  // fails the comparison.
  std::vector<std::string> cacheControl, acceptEncoding;
  for (const auto& h : requests[0]["headers"]) {
    // Names are compared in exact case, so a client that spelled them in lower case would leave
    // both lists empty.
    const std::string name = h[0];
    if (name == "Cache-Control") cacheControl.push_back(h[1]);
    if (name == "Accept-Encoding") acceptEncoding.push_back(h[1]);
  }
  EXPECT_EQ(cacheControl, std::vector<std::string>{"no-cache"});
  EXPECT_EQ(acceptEncoding, std::vector<std::string>{"identity"});

  // Dot elements are part of the path as given: sent as they are, never resolved.
  server.script("/a/./b/../c", {{"body", "as given"}});
  // The resolved path has an answer as well. A client that tidied the dots away would get a good
  // response with the wrong body, which the comparison below catches.
  server.script("/a/c", {{"body", "resolved"}});
  auto dots = f.bytes(context::background(), "a/./b/../c", 100);
  EXPECT_TRUE(dots.has_value()) << toString(dots.error());
  if (dots) {
    EXPECT_EQ(*dots, "as given");
  }
}

// These cases judge the status line and headers only, since get returns before the body is read.
// That is why eight undeclared bytes pass a limit of 4 here; FeedBytes covers the count made while
// reading. A declared length of 5 against the same limit is refused at once.
TEST(FeedGet, ResponseRules) {
  const struct {
    const char* name;
    json response;
    std::int64_t limit;
    outcome want;
  } cases[] = {
      {"200 within limit", {{"body", "abcd"}}, 4, outcome::ok},
      {"200 declared below limit", {{"body", "abc"}}, 4, outcome::ok},
      {"200 declared above limit", {{"body", "abcde"}}, 4, outcome::verify},
      {"200 declared length lies above limit", {{"body", "ab"}, {"length", 99}, {"cutAfter", 2}}, 4, outcome::verify},
      {"200 without declared length", {{"body", "abcdefgh"}, {"length", "none"}}, 4, outcome::ok},
      {"404", {{"status", 404}, {"body", "no"}}, 4, outcome::verify},
      {"206", {{"status", 206}, {"body", "ab"}}, 4, outcome::verify},
      {"204", {{"status", 204}}, 4, outcome::verify},
      {"500", {{"status", 500}}, 4, outcome::verify},
      {"identity encoding", {{"body", "ab"}, {"headers", {{"Content-Encoding", "identity"}}}}, 4, outcome::ok},
      {"empty encoding", {{"body", "ab"}, {"headers", {{"Content-Encoding", ""}}}}, 4, outcome::ok},
      {"gzip", {{"body", "ab"}, {"headers", {{"Content-Encoding", "gzip"}}}}, 4, outcome::verify},
      {"Identity", {{"body", "ab"}, {"headers", {{"Content-Encoding", "Identity"}}}}, 4, outcome::verify},
      {"gzip first, identity second",
       {{"body", "ab"},
        {"headers", json::array({json::array({"Content-Encoding", "gzip"}), json::array({"Content-Encoding", "identity"})})}},
       4,
       outcome::verify},
      {"301", {{"status", 301}, {"headers", {{"Location", "/elsewhere"}}}}, 4, outcome::offline},
      {"302", {{"status", 302}, {"headers", {{"Location", "/elsewhere"}}}}, 4, outcome::offline},
      {"303", {{"status", 303}, {"headers", {{"Location", "/elsewhere"}}}}, 4, outcome::offline},
      {"307", {{"status", 307}, {"headers", {{"Location", "/elsewhere"}}}}, 4, outcome::offline},
      {"308", {{"status", 308}, {"headers", {{"Location", "https://other.invalid/x"}}}}, 4, outcome::offline},
      {"302 without Location", {{"status", 302}}, 4, outcome::verify},
      {"dropped before answering", {{"drop", true}}, 4, outcome::offline},
      {"chunked", {{"body", "ab"}, {"chunked", 1}}, 4, outcome::ok},
  };
  feedServer server;
  ASSERT_TRUE(server.ok());
  // The redirect target exists and would pass the limit, so a client that followed a redirect
  // would report ok instead of offline and also leave a trace in the request record.
  server.script("/elsewhere", {{"body", "ab"}});
  scriptCases(server, cases, "case");
  const feed f = feedFor(server);
  int i = 0;
  for (const auto& c : cases) {
    // The returned body is dropped unread, and the feed must go on to the next case all the same.
    auto body = f.get(context::background(), "case" + std::to_string(i++), c.limit);
    expectOutcome(body ? Error() : body.error(), c.want, c.name);
  }
  // Redirects are never followed.
  for (const auto& r : server.requests()) EXPECT_NE(r["path"], "/elsewhere");
}

#ifdef _WIN32
// On Windows a whole chunked body is refused when it is read. get still accepts the response, as
// the chunked case of ResponseRules expects on both platforms, so the difference shows in bytes
// and not in get.
constexpr outcome kChunkedWhole = outcome::verify;
#else
constexpr outcome kChunkedWhole = outcome::ok;
#endif

// bytes reads to the end, so these cases cover what get cannot know: a body that outgrows the
// limit without declaring it, one that never ends, and one that stops early. No partial content is
// handed out for any of them.
TEST(FeedBytes, LimitsAndCutBodies) {
  // Sixty-four equal characters, not base64 text despite the name. With the limit at 64 as well,
  // one more character makes the smallest body that must be refused.
  const std::string b64(64, 's');
  const struct {
    const char* name;
    json response;
    std::int64_t limit;
    outcome want;
    // Read only when the outcome is ok, so refused cases leave it empty. With a declared length of
    // 10 and 66 bytes sent, the first 10 are the body and the rest is not part of it.
    std::string content;
  } cases[] = {
      {"at the limit", {{"body", b64}}, 64, outcome::ok, b64},
      {"one past the limit", {{"body", b64 + "s"}}, 64, outcome::verify, ""},
      {"one past, undeclared", {{"body", b64 + "s"}, {"length", "none"}}, 64, outcome::verify, ""},
      {"at the limit, undeclared", {{"body", b64}, {"length", "none"}}, 64, outcome::ok, b64},
      {"empty", {{"body", ""}}, 64, outcome::ok, ""},
      {"empty, undeclared", {{"body", ""}, {"length", "none"}}, 64, outcome::ok, ""},
      {"limit 0 and one byte, undeclared", {{"body", "x"}, {"length", "none"}}, 0, outcome::verify, ""},
      {"declared below the bytes sent", {{"body", b64 + "ss"}, {"length", 10}}, 64, outcome::ok, b64.substr(0, 10)},
      {"endless", {{"body", "e"}, {"endless", true}}, 64, outcome::verify, ""},
      {"cut in the middle", {{"body", std::string(1000, 'c')}, {"cutAfter", 500}}, 4096, outcome::verify, ""},
      {"cut after the header", {{"body", std::string(1000, 'c')}, {"cutAfter", 0}}, 4096, outcome::verify, ""},
      {"binary", {{"bodyBase64", "AP8AgA0K"}}, 64, outcome::ok, std::string("\x00\xff\x00\x80\r\n", 6)},
      // A chunked body cut short must not read as complete. WinHTTP under Wine reads a
      // cut as the end of the body, so the Windows client takes no chunked body at all.
      {"chunked, whole", {{"body", b64}, {"chunked", 16}}, 64, kChunkedWhole, b64},
      {"chunked, cut before the last chunk", {{"body", b64}, {"chunked", 16}, {"cutAfter", 64}}, 64,
       outcome::verify, ""},
      {"chunked, cut inside a chunk", {{"body", b64}, {"chunked", 16}, {"cutAfter", 40}}, 64, outcome::verify, ""},
      {"chunked, one past the limit", {{"body", b64 + "s"}, {"chunked", 16}}, 64, outcome::verify, ""},
  };
  feedServer server;
  ASSERT_TRUE(server.ok());
  scriptCases(server, cases, "b");
  const feed f = feedFor(server);
  int i = 0;
  for (const auto& c : cases) {
    auto got = f.bytes(context::background(), "b" + std::to_string(i++), c.limit);
    expectOutcome(got ? Error() : got.error(), c.want, c.name);
    // The second condition keeps a case that wrongly succeeded to one failure, that of its
    // outcome, without a further one about its content.
    if (got && c.want == outcome::ok) {
      EXPECT_EQ(*got, c.content) << c.name;
    }
  }
}

// One certificate comes from an issuer the client does not trust, the other names a different
// host. Both must end the exchange as offline, not verify: the server behind them never became the
// feed.
TEST(FeedGet, RefusedCertificates) {
  for (const auto kind : {listenerKind::untrusted, listenerKind::otherHost}) {
    feedServer server(kind);
    ASSERT_TRUE(server.ok());
    // A good answer is ready, so only the refused certificate can make the fetch fail, not a
    // missing path.
    server.script("/release.json", {{"body", "{}"}});
    auto f = newFeed(server.origin(), kKey, false, quick());
    ASSERT_TRUE(f.has_value());
    auto got = f->bytes(context::background(), "release.json", 100);
    ASSERT_FALSE(got.has_value()) << server.origin();
    EXPECT_TRUE(matches(got.error(), errOffline)) << toString(got.error());
    // The request must not leave the client before the certificate is accepted, so the server has
    // nothing on record.
    EXPECT_TRUE(server.requests().empty());
  }
}

// The positive side of the http rows in FeedOrigin: with the flag set, a plain loopback origin is
// not just accepted but also serves a fetch.
TEST(FeedGet, PlainHttpOnLoopback) {
  feedServer server(listenerKind::plain);
  ASSERT_TRUE(server.ok());
  server.script("/release.json", {{"body", "plain"}});
  auto f = newFeed(server.origin(), kKey, true, quick());
  ASSERT_TRUE(f.has_value());
  auto got = f->bytes(context::background(), "release.json", 100);
  ASSERT_TRUE(got.has_value()) << toString(got.error());
  EXPECT_EQ(*got, "plain");
}

// The stage at which time runs out decides the outcome. Before the response header the result is
// offline; once a header has been accepted, a stalled body is verify, whether the context or the
// client's own time-out ended it.
TEST(FeedGet, SlowServer) {
  const struct {
    const char* name;
    json response;
    // A zero duration selects the plain background context below; it does not mean a deadline that
    // has already passed.
    std::chrono::milliseconds contextTimeout;  // 0: none
    outcome want;
    // The default lets the table's other rows leave this out. Only the 15 s case sets it, because
    // the short header time-out of 700 ms would end that one first.
    bool programTimeouts = false;  // the program's own time-outs, not the short ones
  } cases[] = {
      // The header time-out of the client (700 ms here).
      {"header late", {{"body", "x"}, {"headerDelay", 3}}, 0ms, outcome::offline},
      {"header late, context first", {{"body", "x"}, {"headerDelay", 3}}, 300ms, outcome::offline},
      {"header in time", {{"body", "x"}, {"headerDelay", 0.2}}, 0ms, outcome::ok},
      // Past the handshake's 12 s but within the header's 20 s, counted from the request
      // written: each phase has its own time, whatever order WinHTTP reports them in.
      {"header after the handshake's time, within its own", {{"body", "x"}, {"headerDelay", 15}}, 0ms, outcome::ok,
       true},
      // A stalled body: the context's deadline, then the overall time-out (5 s here).
      // A body may stall longer than the header and handshake time-outs.
      {"body stalls within the time-outs", {{"body", "x"}, {"bodyDelay", 2.5}}, 0ms, outcome::ok},
      {"body stalls past the context", {{"body", "x"}, {"bodyDelay", 3}}, 500ms, outcome::verify},
      {"body stalls past the overall time-out", {{"body", "x"}, {"bodyDelay", 7}}, 0ms, outcome::verify},
  };
  feedServer server;
  ASSERT_TRUE(server.ok());
  scriptCases(server, cases, "slow");
  const feed f = feedFor(server);
  // Default options against the same server. The 15 s header delay then lies between the 12 s for
  // the handshake and the 20 s for the header, so it passes only if the handshake's clock is not
  // still running.
  const feed program = feedFor(server, feedOptions{});
  int i = 0;
  for (const auto& c : cases) {
    const context ctx = c.contextTimeout.count() ? context::background().withTimeout(c.contextTimeout)
                                                 : context::background();
    auto got = (c.programTimeouts ? program : f).bytes(ctx, "slow" + std::to_string(i++), 64);
    expectOutcome(got ? Error() : got.error(), c.want, c.name);
  }
}

TEST(FeedGet, HandshakeTimeout) {
  // A server that takes the connection and never answers the handshake: a time-out of
  // the client ends it, not the context. On Linux that is the handshake time-out (the
  // header's starts only once the request is out); Wine bounds the handshake by the
  // receive-response time-out as it stands when the request is sent, the header's.
  feedServer server(listenerKind::silent);
  ASSERT_TRUE(server.ok());
  feedOptions o;
  // The four limits lie far apart so that the error tells which one fired: 500 ms handshake, 3 s
  // header, 20 s context, 60 s overall. The context is there to keep the test from hanging if
  // neither of the first two works.
  o.http.handshakeTimeout = 500ms;
  o.http.headerTimeout = 3s;
  o.http.overallTimeout = 60s;
  const feed f = feedFor(server, o);
  const context ctx = context::background().withTimeout(20s);
  auto got = f.bytes(ctx, "release.json", 64);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(matches(got.error(), errOffline)) << toString(got.error());
  // Being offline is not enough, since an expired context before the header is offline too. The
  // error must also not carry the context's deadline.
  EXPECT_FALSE(matches(got.error(), errDeadline)) << "the context's deadline ended it, not the handshake time-out";
}

TEST(FeedGet, CancelAbortsExchangeAndLaterReads) {
  feedServer server;
  ASSERT_TRUE(server.ok());
  // 65536 bytes sent 64 times make 4 MiB. The fetches below allow 1 << 23, which is 8 MiB, so the
  // limit never explains a failure, and much is left to read after the first 1024 bytes.
  server.script("/big", {{"body", std::string(65536, 'b')}, {"repeat", 64}});
  const feed f = feedFor(server);

  // Cancelled before the call: get must fail by itself rather than start an exchange and notice
  // later.
  const context canceled = context::background().withCancel();
  canceled.cancel();
  auto refused = f.get(canceled, "big", 1 << 23);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(matches(refused.error(), errOffline)) << toString(refused.error());

  // A new context, since the one above stays cancelled.
  const context ctx = context::background().withCancel();
  auto body = f.get(ctx, "big", 1 << 23);
  ASSERT_TRUE(body.has_value()) << toString(body.error());
  std::vector<char> buf(1024);
  // One good read first, so that the failure after the cancel is the cancel's doing and not that
  // of a broken exchange.
  ASSERT_TRUE((*body)->read(buf).has_value());
  ctx.cancel();
  auto after = (*body)->read(buf);
  EXPECT_FALSE(after.has_value());
  // A second read must fail as well. If it returned 0 instead, a caller would take the cut body
  // for a complete one.
  EXPECT_FALSE((*body)->read(buf).has_value());

  // Cancelled from another thread while a call waits on the server, which would answer
  // only after 3 s: the cancel ends the wait at once (1 s is a generous bound).
  server.script("/stalled", {{"body", "late"}, {"bodyDelay", 3}});
  server.script("/silent", {{"body", "late"}, {"headerDelay", 3}});
  // Runs `call` on this thread while another cancels `c` after 200 ms, by which time the call is
  // waiting on the server. The callers check for errCanceled as well, which tells a cancelled wait
  // from one that ended for another reason.
  auto cancelled = [](const context& c, const auto& call) {
    std::chrono::steady_clock::time_point at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      // Taken just before the cancel, so the bound below leaves out the 200 ms of sleep and the
      // start of the thread.
      at = std::chrono::steady_clock::now();
      c.cancel();
    });
    auto result = call();
    const auto ended = std::chrono::steady_clock::now();
    // The join must come before `at` is read: it orders the other thread's write before the
    // comparison. It also keeps the captured references alive for as long as the thread uses them.
    canceller.join();
    EXPECT_LT(ended - at, 1s) << "the cancel did not reach the blocked call";
    return result;
  };
  const context waiting = context::background().withCancel();
  // Only the body is delayed, so get returns with the header and the wait falls in the read that
  // follows.
  auto stalled = f.get(waiting, "stalled", 100);
  ASSERT_TRUE(stalled.has_value()) << toString(stalled.error());
  auto late = cancelled(waiting, [&] { return (*stalled)->read(buf); });
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(matches(late.error(), errCanceled)) << toString(late.error());

  feedOptions patient = quick();
  // With the 700 ms of quick(), the header time-out would end the wait about 500 ms after a cancel
  // at 200 ms, inside the 1 s bound, and a cancel that did nothing would pass. At 20 s only the
  // cancel can end it in time.
  patient.http.headerTimeout = 20s;
  const feed slow = feedFor(server, patient);
  const context header = context::background().withCancel();
  auto none = cancelled(header, [&] { return slow.get(header, "silent", 100); });
  ASSERT_FALSE(none.has_value());
  // Before a header has come the failure is an offline one, and it still carries its cause, so the
  // error has to match both kinds.
  EXPECT_TRUE(matches(none.error(), errOffline)) << toString(none.error());
  EXPECT_TRUE(matches(none.error(), errCanceled)) << toString(none.error());

  // The feed stays usable after a failed exchange.
  server.script("/small", {{"body", "ok"}});
  // The same feed that saw both the refused and the aborted exchange, with a context of its own.
  auto small = f.bytes(context::background(), "small", 10);
  ASSERT_TRUE(small.has_value()) << toString(small.error());
  EXPECT_EQ(*small, "ok");
}

TEST(FeedGet, ReusesConnection) {
  feedServer server;
  ASSERT_TRUE(server.ok());
  // The body differs from one connection to the next, so two equal bodies mean one connection
  // served both requests; the server's count says the same from its side.
  server.script("/conn", {{"connectionBody", true}});
  const feed f = feedFor(server);
  auto first = f.bytes(context::background(), "conn", 10);
  ASSERT_TRUE(first.has_value()) << toString(first.error());
  auto second = f.bytes(context::background(), "conn", 10);
  ASSERT_TRUE(second.has_value()) << toString(second.error());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(server.connections(), 1);
}

TEST(FeedGet, ClosesIdleConnections) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the lines below are compiled but not run.
  GTEST_SKIP() << "Wine pools connections per process, not per WinHTTP session: closing the session keeps them";
#endif
  feedServer server;
  ASSERT_TRUE(server.ok());
  server.script("/conn", {{"connectionBody", true}});
  const feed f = feedFor(server);
  auto first = f.bytes(context::background(), "conn", 10);
  ASSERT_TRUE(first.has_value()) << toString(first.error());
  // The first body has been read to its end, so its connection is idle by now, and the next
  // request has to open another. The client stays usable after the call.
  f.client->closeIdle();
  auto second = f.bytes(context::background(), "conn", 10);
  ASSERT_TRUE(second.has_value()) << toString(second.error());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(server.connections(), 2);
}

TEST(FeedGet, StreamsLargeBody) {
  // 96 MiB read in small pieces: every byte arrives once and in order.
  feedServer server;
  ASSERT_TRUE(server.ok());
  std::string block(1 << 20, '\0');
  // i * 7 alone would repeat every 256 bytes; adding i / 251 breaks that. Byte 0 is 0, while byte
  // 256 is 1792 + 1, which is 1 modulo 256. A piece lost, doubled or moved by 256 bytes therefore
  // shows.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
  const int repeat = 96;
  server.script("/large", {{"bodyBase64", base64(block)}, {"repeat", repeat}});
  const feed f = feedFor(server);
  // The limit is exactly the body's size, 96 << 20 or 100663296 bytes, so this also covers a large
  // body that ends right at its limit.
  auto body = f.get(context::background(), "large", std::int64_t{repeat} << 20);
  ASSERT_TRUE(body.has_value()) << toString(body.error());
  // This size does not divide 1 MiB, so reads of a full buffer cross from one repeat of the block
  // into the next at changing places.
  std::vector<char> buf(10007);
  std::int64_t total = 0;
  // One flag for the whole stream instead of an assertion for each of some hundred million bytes.
  // After the first mismatch the comparing stops but the reading goes on, so the total is still
  // checked.
  bool same = true;
  for (;;) {
    auto n = (*body)->read(buf);
    ASSERT_TRUE(n.has_value()) << toString(n.error());
    // A read of 0 bytes is the end of the body; a body cut short would come as an error instead
    // and stop at the line above.
    if (*n == 0) break;
    for (std::size_t k = 0; k < *n && same; ++k) {
      // Maps a position in the stream back into the repeated block: with total at 1048570 and k at
      // 10, 1048580 % 1048576 gives byte 4 of the block.
      same = buf[k] == block[static_cast<std::size_t>((total + static_cast<std::int64_t>(k)) % block.size())];
    }
    total += static_cast<std::int64_t>(*n);
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(total, std::int64_t{repeat} << 20);
}

// No fetch is made. The test ties the feed that players get to the settings: their origin, the
// decoded built-in key, and the strict player rules with bootstrap off.
TEST(PlayerFeed, BuiltInSettings) {
  auto f = playerFeed();
  ASSERT_TRUE(f.has_value()) << toString(f.error());
  EXPECT_EQ(f->origin, settings::feedOrigin());
  auto key = publicKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(f->key, *key);
  EXPECT_EQ(f->key.size(), 32u);
  EXPECT_TRUE(f->player);
  EXPECT_FALSE(f->bootstrap);
  EXPECT_EQ(f->currentTimeout, std::chrono::milliseconds(25'000));
}

// The other tests mostly run with shortened times, so a changed default would go unseen without
// this. The 15 s case of SlowServer also relies on the first two values.
TEST(FeedOptions, BuiltInTimeouts) {
  const feedOptions o;
  EXPECT_EQ(o.http.handshakeTimeout, std::chrono::milliseconds(12'000));
  EXPECT_EQ(o.http.headerTimeout, std::chrono::milliseconds(20'000));
  EXPECT_EQ(o.http.overallTimeout, std::chrono::milliseconds(600'000));
  EXPECT_EQ(o.currentTimeout, std::chrono::milliseconds(25'000));
}

// Runs feed.current against a server that holds a manifest and a signature. current reads
// release.json, peeks at its release number, fetches the signature stored under that number and
// only then judges both. Each test gets a server and a signing key of its own, and nothing is
// written to disk.
class FeedCurrent : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // Serves `body` as "release.json" and `signature` at release n's path.
  void serve(const std::string& body, std::uint32_t n, const std::string& signature, json manifestExtra = json::object(),
             json signatureExtra = json::object()) {
    // Base64 carries the bytes unchanged. That matters because the signature covers the exact
    // body, and a signature is binary.
    json m = {{"bodyBase64", base64(body)}};
    // The extra members are merged over the defaults, so a case adds only what is odd about it,
    // such as a status or a delay, and keeps the body. Serving again replaces the earlier answer,
    // which the table loops depend on.
    m.update(manifestExtra);
    server.script("/release.json", m);
    json sig = {{"bodyBase64", base64(signature)}};
    sig.update(signatureExtra);
    // The path is built from `n`, not from the body. The two must agree, or current asks for a
    // signature at a path that was never scripted.
    server.script("/releases/" + std::to_string(n) + "/release.sig", sig);
  }
  void serve(const test::signedManifest& s, std::uint32_t n) { serve(s.body, n, s.signature); }

  feed make(bool player, bool bootstrap, const feedOptions& options = quick()) {
    feed f = feedFor(server, options);
    // Replaces the key that feedFor passed in, so that what `signer` signs will verify.
    f.key = signer.publicKey();
    f.player = player;
    f.bootstrap = bootstrap;
    return f;
  }

  bool signatureAsked() {
    for (const auto& r : server.requests()) {
      // Matches the end of the path, so a request for any release number counts. ReleaseNumberPeek
      // relies on that to show that none of its bodies led to a signature request.
      if (std::string(r["path"]).ends_with("/release.sig")) return true;
    }
    return false;
  }

  feedServer server;
  test::ed25519Signer signer = test::ed25519Signer::generate();
};

TEST_F(FeedCurrent, Modes) {
  const auto player = test::manifestBuilder::player(30).sign(signer);
  const auto local = test::manifestBuilder::local(30).sign(signer);
  const auto boot = test::manifestBuilder::bootstrap(30).sign(signer);
  // Only the bootstrap rules read leniently: an extra member tells them apart.
  auto extra = test::manifestBuilder::bootstrap(30).toJson();
  extra["Extra"] = "member";
  // The altered body is signed as it is. Its signature is good, so the player channel can refuse
  // it only for the extra member.
  const auto bootExtra = test::manifestBuilder::signBody(signer, extra.dump());
  const struct {
    const char* name;
    bool player, bootstrap;
    // A reference, so the manifests above must outlive the table; the same one serves several
    // rows.
    const test::signedManifest& served;
    outcome want;
  } cases[] = {
      {"local channel, local manifest", false, false, local, outcome::ok},
      {"local channel, player manifest", false, false, player, outcome::verify},
      {"player channel, player manifest", true, false, player, outcome::ok},
      {"player channel, local manifest", true, false, local, outcome::verify},
      {"bootstrap, bootstrap manifest", true, true, boot, outcome::ok},
      {"bootstrap, local manifest", true, true, local, outcome::verify},
      {"bootstrap, extra member", true, true, bootExtra, outcome::ok},
      {"player channel, extra member", true, false, bootExtra, outcome::verify},
      {"bootstrap flag without player", false, true, boot, outcome::verify},
  };
  for (const auto& c : cases) {
    serve(c.served, 30);
    const feed f = make(c.player, c.bootstrap);
    auto r = f.current(context::background());
    expectOutcome(r ? Error() : r.error(), c.want, c.name);
    if (r) {
      // The result must carry the bytes as served, and the digest is taken over them, not over
      // JSON written out again, which could differ in order or spacing.
      EXPECT_EQ(r->body, c.served.body) << c.name;
      EXPECT_EQ(r->signature, c.served.signature) << c.name;
      EXPECT_EQ(r->digest, sha256Of(c.served.body)) << c.name;
      EXPECT_EQ(r->Release, 30u) << c.name;
    }
    // Every mode fetches both objects before deciding, the refused one included.
    EXPECT_TRUE(signatureAsked()) << c.name;
  }
}

TEST_F(FeedCurrent, SignatureRefusals) {
  // The manifest is valid for the channel in every case here, so each refusal comes from the
  // signature alone.
  const auto good = test::manifestBuilder::player(30).sign(signer);
  const auto other = test::ed25519Signer::generate();
  std::string flipped = good.signature;
  // XOR with 1 turns over the lowest bit of byte 10. The length stays 64, so the check of the
  // signature itself has to catch it and not a length check.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"another key's signature", other.sign(good.body)},
      {"one bit flipped", flipped},
      {"63 bytes", good.signature.substr(0, 63)},
      {"65 bytes", good.signature + "x"},
      {"empty", ""},
  };
  const feed f = make(true, false);
  for (const auto& c : cases) {
    serve(good.body, 30, c.signature);
    auto r = f.current(context::background());
    expectOutcome(r ? Error() : r.error(), outcome::verify, c.name);
  }
}

// The number is read before anything has been verified, because it names the path of the
// signature. It must therefore be a whole number from 1 to 4294967295; 4294967296, one more, no
// longer fits in 32 bits.
TEST_F(FeedCurrent, ReleaseNumberPeek) {
  // None of these names a signature: nothing more is fetched.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"Release 0", R"({"Release":0,"Schema":1})"},
      {"Release missing", R"({"Schema":1})"},
      {"Release null", R"({"Release":null})"},
      {"negative", R"({"Release":-30})"},
      {"fractional", R"({"Release":30.5})"},
      {"above 32 bits", R"({"Release":4294967296})"},
      {"a string", R"({"Release":"30"})"},
      {"not JSON", "Release: 30"},
      {"two objects", R"({"Release":30}{"Release":30})"},
      {"empty", ""},
  };
  // Bootstrap mode, the lenient one, so that no refusal below can be put down to the stricter
  // reading of the player channel.
  const feed f = make(true, true);
  for (const auto& c : cases) {
    server.script("/release.json", {{"body", c.body}});
    auto r = f.current(context::background());
    expectOutcome(r ? Error() : r.error(), outcome::verify, c.name);
  }
  // Checked once after the loop: the record covers all the cases, so a single signature request by
  // any of them would fail this.
  EXPECT_FALSE(signatureAsked());

  // The peek is lenient and case-blind: other members and any case of the name do.
  server.script("/release.json", {{"body", R"({"whatever":[1,{"x":2}],"rELEASE":4294967295})"}});
  auto r = f.current(context::background());
  // The outcome is still verify, as no signature was scripted for this number. What the case shows
  // is that the peek got far enough to ask for one.
  expectOutcome(r ? Error() : r.error(), outcome::verify, "unsigned");
  EXPECT_TRUE(signatureAsked());
  bool asked = false;
  // The whole path is compared here, so the largest number must appear with all its digits,
  // neither wrapped nor negative.
  for (const auto& q : server.requests()) asked = asked || q["path"] == "/releases/4294967295/release.sig";
  EXPECT_TRUE(asked);
}

TEST_F(FeedCurrent, FetchFailures) {
  const auto good = test::manifestBuilder::player(30).sign(signer);
  const struct {
    const char* name;
    // Laid over a good manifest and signature by serve, so each row breaks one thing. 16777217 is
    // 16 MiB plus one byte, and a length of 100000 makes the body end before what it declared.
    json manifestExtra, signatureExtra;
    outcome want;
  } cases[] = {
      {"manifest missing", {{"status", 404}}, json::object(), outcome::verify},
      {"manifest redirected", {{"status", 302}, {"headers", {{"Location", "/x"}}}}, json::object(), outcome::offline},
      {"manifest too long", {{"length", 16'777'217}, {"cutAfter", 0}}, json::object(), outcome::verify},
      {"manifest cut", {{"length", 100'000}}, json::object(), outcome::verify},
      {"signature missing", json::object(), {{"status", 404}}, outcome::verify},
      {"signature dropped", json::object(), {{"drop", true}}, outcome::offline},
      {"signature gzip", json::object(), {{"headers", {{"Content-Encoding", "gzip"}}}}, outcome::verify},
  };
  const feed f = make(true, false);
  for (const auto& c : cases) {
    serve(good.body, 30, good.signature, c.manifestExtra, c.signatureExtra);
    auto r = f.current(context::background());
    expectOutcome(r ? Error() : r.error(), c.want, c.name);
  }
}

TEST_F(FeedCurrent, Deadline) {
  // The client's own time-outs are long here: what ends these is the deadline of
  // `current` (1 s), once over both fetches and their bodies.
  feedOptions o;
  // Set well above the delays of 3 s used below. With the 700 ms of quick() the client's own
  // time-out would end the late answers, and the deadline of current would go untested.
  o.http.headerTimeout = 20s;
  // One budget for both fetches. Two headers of 0.6 s each would pass a limit that began anew for
  // every fetch, but together they take 1.2 s and must fail.
  o.currentTimeout = 1s;
  const auto good = test::manifestBuilder::player(30).sign(signer);
  const struct {
    const char* name;
    json manifestExtra, signatureExtra;
    outcome want;
  } cases[] = {
      {"both in time", {{"headerDelay", 0.1}}, {{"headerDelay", 0.1}}, outcome::ok},
      {"signature answer late", json::object(), {{"headerDelay", 3}}, outcome::offline},
      {"manifest answer late", {{"headerDelay", 3}}, json::object(), outcome::offline},
      {"signature body stalls", json::object(), {{"bodyDelay", 3}}, outcome::verify},
      {"manifest body stalls", {{"bodyDelay", 3}}, json::object(), outcome::verify},
      // Each alone within the deadline, together past it.
      {"the two together late", {{"headerDelay", 0.6}}, {{"headerDelay", 0.6}}, outcome::offline},
  };
  const feed f = make(true, false, o);
  for (const auto& c : cases) {
    serve(good.body, 30, good.signature, c.manifestExtra, c.signatureExtra);
    auto r = f.current(context::background());
    expectOutcome(r ? Error() : r.error(), c.want, c.name);
  }
}

// ---- the built-in key's decoding ----

std::string hexOf(std::string_view bytes) {
  // hexLower takes unsigned bytes and the files are read as char strings, so this only views the
  // same memory as another type; nothing is copied before the hex is made.
  return hexLower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(PublicKey, TestdataCases) {
  const nlohmann::json doc = nlohmann::json::parse(test::readFile(test::testdataPath("pem/manifest.json")));
  for (const auto& c : doc.at("cases")) {
    const std::string file = c.at("file").get<std::string>();
    // The decoder takes the hex of the whole file's text, with the BEGIN and END lines, and not
    // the hex of the 32 key bytes.
    Result<std::string> key = decodePublicKey(hexOf(test::readFile(test::testdataPath("pem/" + file))));
    // The built-in key is a PEM block: raw DER is refused like every other form.
    const bool accept = c.at("expect").get<std::string>().starts_with("accept") && !file.ends_with(".der");
    // ASSERT, because the branches below read the value or the error on the strength of this
    // answer. The first file that disagrees ends the test.
    ASSERT_EQ(key.has_value(), accept) << file;
    if (accept) {
      EXPECT_EQ(hexOf(*key), c.at("public_key_hex").get<std::string>()) << file;
    } else {
      EXPECT_EQ(key.error(), errVerify) << file;
    }
  }
  // The decoded key verifies the published signature, and the other key does not.
  const auto& sc = doc.at("signature_case");
  const std::string msg = test::readFile(test::testdataPath("pem/" + sc.at("message_file").get<std::string>()));
  const std::string sig = hexDecode(sc.at("signature_hex").get<std::string>()).value();
  const auto keyOf = [](const char* file) {
    // value() throws when a file does not decode, which fails the test there instead of verifying
    // with an empty key.
    return decodePublicKey(hexOf(test::readFile(test::testdataPath(std::string("pem/") + file)))).value();
  };
  EXPECT_TRUE(ed25519Verify(keyOf("ed25519_a_pub.pem"), msg, sig));
  // Same message and same signature as the line above with only the key changed, so the first
  // result cannot come from a check that accepts everything.
  EXPECT_FALSE(ed25519Verify(keyOf("ed25519_b_pub.pem"), msg, sig));
}

TEST(PublicKey, HexAndBlockType) {
  const std::string pem = test::readFile(test::testdataPath("pem/ed25519_a_pub.pem"));
  std::string lowerType = pem;
  // Changes the type in both the BEGIN and the END line, so the two still agree with each other
  // and only the case is wrong. The search is case-sensitive and no longer finds what was
  // replaced, so the loop ends.
  for (std::size_t at = lowerType.find("PUBLIC KEY"); at != std::string::npos; at = lowerType.find("PUBLIC KEY"))
    lowerType.replace(at, 10, "public key");
  std::string upperHex = hexOf(pem);
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : upperHex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* name;
    // Text after the block is allowed, even the start of another block. A single extra digit is
    // not, since hex digits come in pairs, and the bare 32 key bytes are refused because they are
    // no PEM block.
    std::string hex;
    bool ok;
  } cases[] = {
      {"lower-case hex", hexOf(pem), true},
      {"upper-case hex", upperHex, true},
      {"text after the block", hexOf(pem + "anything\n-----BEGIN X-----\n"), true},
      {"odd digit count", hexOf(pem) + "0", false},
      {"not hex", "zz" + hexOf(pem), false},
      {"empty", "", false},
      {"type in other case", hexOf(lowerType), false},
      {"raw key bytes", hexOf(decodePublicKey(hexOf(pem)).value_or("")), false},
  };
  for (const auto& c : cases) {
    Result<std::string> key = decodePublicKey(c.hex);
    EXPECT_EQ(key.has_value(), c.ok) << c.name;
    // Both conditions are needed: error() may be read only when there is no value, and a case that
    // should have decoded has failed on the line above already.
    if (!c.ok && !key) {
      EXPECT_EQ(key.error(), errVerify) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane
