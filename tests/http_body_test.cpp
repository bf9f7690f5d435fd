// The body's accounting that both HTTP backends share, over a scripted source of bytes:
// which failure each end of a body gives, that a failure sticks, names the URL and ends
// the exchange once; the declared length's reading and the request's header lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>

#include "platform/http_backend.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using step = std::variant<std::string, Error>;  // bytes ("" is a clean end), or a failure

// Plays a list of steps as a transport would deliver them. The body takes ownership of the source,
// so the read and abort counts live with the test, which can still look at them afterwards.
class scriptedSource final : public bodySource {
 public:
  scriptedSource(std::deque<step> steps, int& reads, int& aborts)
      : steps_(std::move(steps)), reads_(reads), aborts_(aborts) {}

  // Hands out at most one step per call, and a step longer than the buffer over several: "abc"
  // into two bytes gives "ab", then "c", and only then leaves the queue. An exhausted script reads
  // as a clean end. A failure step stays at the front, so asking again would give the same error;
  // only the read count shows whether the source was asked.
  Result<std::size_t> read(std::span<char> buf) override {
    ++reads_;
    if (steps_.empty()) return std::size_t{0};
    if (const Error* e = std::get_if<Error>(&steps_.front())) return fail(*e);
    std::string& bytes = std::get<std::string>(steps_.front());
    const std::size_t n = std::min(buf.size(), bytes.size());
    std::copy_n(bytes.data(), n, buf.data());
    bytes.erase(0, n);
    if (bytes.empty()) steps_.pop_front();
    return n;
  }
  void abort() override { ++aborts_; }
  std::string url() const override { return kUrl; }
  static constexpr const char* kUrl = "https://feed.example/releases/44/release.sig";

 private:
  std::deque<step> steps_;
  int& reads_;
  int& aborts_;
};

TEST(HttpBody, EndsAndFailures) {
  const Error reset = errnoError(ECONNRESET);  // a transport's own failure
  const struct {
    const char* name;
    std::deque<step> steps;
    // No value means that the length was not declared, so a clean end after any number of bytes
    // completes the body. With 5 declared, both three and six bytes give cutShort.
    std::optional<std::int64_t> length;
    Error want;  // empty: the whole body read
    bool endUncertain = false;
  } cases[] = {
      {"declared, whole", {std::string("abc"), std::string("de")}, 5, {}},
      {"undeclared, any count", {std::string("abc")}, std::nullopt, {}},
      {"declared, empty", {}, 0, {}},
      {"ends before the declared length", {std::string("abc")}, 5, httpError(httpFailure::cutShort)},
      {"ends past the declared length", {std::string("abcdef")}, 5, httpError(httpFailure::cutShort)},
      {"nothing after the header", {}, 5, httpError(httpFailure::cutShort)},
      {"the transport fails after some bytes", {std::string("ab"), reset}, 5, reset},
      {"an end that cannot be confirmed", {std::string("abcde")}, std::nullopt,
       httpError(httpFailure::badResponse), true},
  };
  for (const auto& c : cases) {
    // Declared before the body so that they outlive it: the source holds references to them.
    int reads = 0, aborts = 0;
    // The deadline is an hour away, so the overall time-out cannot be what ends these cases.
    auto body = httpBody(std::make_unique<scriptedSource>(c.steps, reads, aborts), context::background(),
                         {c.length, std::chrono::steady_clock::now() + 1h, c.endUncertain});
    // The limit of 1 MiB is far above every scripted body, so it plays no part in the result.
    auto got = readUpTo(*body, 1 << 20);
    if (!c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << toString(got.error());
      EXPECT_EQ(aborts, 0) << c.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name << ": " << toString(got.error());
    EXPECT_EQ(got.error().where(), scriptedSource::kUrl) << c.name;
    // The failure sticks: the source is asked nothing more and ended at most once.
    const int readsBefore = reads;
    char one = 0;
    auto again = body->read({&one, 1});
    ASSERT_FALSE(again.has_value()) << c.name;
    EXPECT_EQ(again.error(), c.want) << c.name;
    EXPECT_EQ(again.error().where(), scriptedSource::kUrl) << c.name;
    EXPECT_EQ(reads, readsBefore) << c.name;
    // An uncertain end is refused before the source is used at all, so there is no abort to count;
    // the other failures end the exchange exactly once, even after the second read.
    EXPECT_EQ(aborts, c.endUncertain ? 0 : 1) << c.name;
    if (c.endUncertain) {
      EXPECT_EQ(reads, 0) << c.name << ": no byte of it is read";
    }
  }
}

TEST(HttpBody, ContextAndOverallTimeOutStopIt) {
  for (const bool cancel : {true, false}) {
    int reads = 0, aborts = 0;
    const context ctx = context::background().withCancel();
    // One cause at a time: either a cancelled context with an hour left, or a live context whose
    // deadline passed a millisecond ago.
    const auto overall = std::chrono::steady_clock::now() + (cancel ? 1h : -1ms);
    auto body = httpBody(std::make_unique<scriptedSource>(std::deque<step>{std::string("abc")}, reads, aborts), ctx,
                         {3, overall});
    // Cancelled only after the body exists, so it is the read that has to notice it.
    if (cancel) ctx.cancel();
    char buf[8];
    auto got = body->read(buf);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), cancel ? errCanceled : httpError(httpFailure::timedOut));
    // The three scripted bytes match the declared length and would read well; a count of zero
    // shows that the stop is checked before the source is asked.
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(aborts, 1);
  }
}

TEST(HttpBody, DeclaredLengthAndRequestLines) {
  // A want of -1 marks text that must be refused. Only plain digits pass, and the largest 64-bit
  // value is still taken while one more is refused rather than wrapped.
  for (const auto& [text, want] : std::initializer_list<std::pair<std::string_view, std::int64_t>>{
           {"0", 0}, {"42", 42}, {"9223372036854775807", INT64_MAX},
           {"", -1}, {"-1", -1}, {"+1", -1}, {" 1", -1}, {"1 ", -1}, {"0x10", -1}, {"1,2", -1},
           {"9223372036854775808", -1}}) {
    auto got = declaredLength(text);
    if (want < 0) {
      EXPECT_EQ(got, fail(httpError(httpFailure::badResponse))) << "'" << text << "'";
    } else {
      EXPECT_EQ(got, want) << "'" << text << "'";
    }
  }
  // The policy's lines, then the caller's; the caller cannot set what the policy sets.
  const std::vector<std::string> policy = {"Cache-Control: no-cache", "Accept-Encoding: identity",
                                           "Connection: Keep-Alive"};
  EXPECT_EQ(requestLines({}), policy);
  auto lines = requestLines({{"X-Trace", "1"}});
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(lines->back(), "X-Trace: 1");
  EXPECT_EQ(std::vector<std::string>(lines->begin(), lines->end() - 1), policy);
  // A CR or LF would end the header line early and let the rest pass as another line. The explicit
  // size of 3 keeps the NUL inside the string, which would otherwise stop at "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(requestLines({{"X", bad}}), fail(httpError(httpFailure::badRequest)));
    EXPECT_EQ(requestLines({{bad, "v"}}), fail(httpError(httpFailure::badRequest)));
  }
  // Mixed spellings, because header names are compared without regard to case.
  for (const char* name : {"Cache-Control", "accept-encoding", "CONNECTION"}) {
    EXPECT_EQ(requestLines({{name, "x"}}), fail(httpError(httpFailure::badRequest))) << name;
  }
}

}  // namespace
}  // namespace orvane
