// The read-ahead: the source's bytes in order across its buffers, its end and errors where
// the source had them, memory bounded by its buffers, and a thread that never outlives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/readahead.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

char patternAt(std::size_t i) { return static_cast<char>((i * 131 + i / 509) & 0xff); }

// What the source saw, kept by the test beyond the source's own end.
struct sourceLog {
  std::atomic<std::size_t> given{0};     // bytes handed to the read-ahead
  std::atomic<bool> reading{false};      // a read is running
  std::atomic<bool> closed{false};
  std::atomic<bool> closedWhileReading{false};
  std::thread::id closedOn;
  std::atomic<std::size_t> consumed{0};  // bytes the test has been given, updated by the test
  std::size_t bound = 0;                 // when not 0: most bytes it may be ahead of the test
  std::atomic<bool> overBound{false};
};

// `size` bytes of a fixed pattern in pieces of the sizes given in turn, then the end or
// `failure`; from `stallAt` on it waits until its context ends and fails with its error.
class scriptedSource final : public reader {
 public:
  struct script {
    script(std::size_t n, std::vector<std::size_t> p, Error f = {}, std::size_t stall = SIZE_MAX)
        : size(n), pieces(std::move(p)), failure(std::move(f)), stallAt(stall) {}
    std::size_t size;
    std::vector<std::size_t> pieces;
    Error failure;
    std::size_t stallAt;
  };
  scriptedSource(script s, context ctx, sourceLog& log) : s_(std::move(s)), ctx_(std::move(ctx)), log_(log) {}
  ~scriptedSource() override {
    log_.closedWhileReading = log_.reading.load();
    log_.closedOn = std::this_thread::get_id();
    log_.closed = true;
  }

  Result<std::size_t> read(std::span<char> buf) override {
    log_.reading = true;
    auto n = step(buf);
    log_.reading = false;
    return n;
  }

 private:
  Result<std::size_t> step(std::span<char> buf) {
    if (at_ >= s_.stallAt) {
      std::mutex mu;
      std::condition_variable cv;
      bool woken = false;
      const auto r = ctx_.onCancel([&] {
        const std::lock_guard lock(mu);
        woken = true;
        cv.notify_one();
      });
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return woken; });
      return fail(ctx_.err());
    }
    if (at_ == s_.size) {
      if (s_.failure) return fail(s_.failure);
      return std::size_t{0};
    }
    const std::size_t piece = s_.pieces[turn_++ % s_.pieces.size()];
    const std::size_t n = std::min({buf.size(), piece, s_.size - at_, s_.stallAt - at_});
    for (std::size_t k = 0; k < n; ++k) buf[k] = patternAt(at_ + k);
    at_ += n;
    log_.given += n;
    if (log_.bound != 0 && log_.given > log_.consumed + log_.bound) log_.overBound = true;
    return n;
  }

  script s_;
  context ctx_;
  sourceLog& log_;
  std::size_t at_ = 0, turn_ = 0;
};

// Reads `r` in pieces of the sizes given in turn up to its end or an error.
struct drained {
  std::string bytes;
  Error err;
};
drained drain(reader& r, const std::vector<std::size_t>& pieces, sourceLog* log = nullptr) {
  drained out;
  std::vector<char> buf(*std::ranges::max_element(pieces));
  for (std::size_t turn = 0;; ++turn) {
    auto n = r.read(std::span<char>(buf).first(pieces[turn % pieces.size()]));
    if (!n) {
      out.err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.bytes.append(buf.data(), *n);
    if (log) log->consumed += *n;
  }
}

bool isPattern(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != patternAt(i)) return false;
  }
  return true;
}

TEST(ReadAhead, BytesArriveInOrderThenTheSourcesEndOrError) {
  struct testCase {
    const char* name;
    scriptedSource::script source;
    readAheadSize size;
    std::vector<std::size_t> reads;
  };
  const Error broken = errnoError(EIO);
  const std::vector<testCase> cases{
      {"empty", {0, {64}}, {2, 16}, {8}},
      {"one byte at a time on both sides", {1000, {1}}, {3, 7}, {1}},
      {"pieces across buffer ends", {100'000, {1, 13, 500, 4096, 3}}, {3, 1000}, {7, 1024, 1, 333}},
      {"reads larger than the buffers", {50'000, {9000}}, {2, 64}, {65'536}},
      {"exactly whole buffers", {4096, {1024}}, {4, 1024}, {1024}},
      {"error at the start", {0, {1}, broken}, {2, 16}, {8}},
      {"error inside a buffer", {1000, {100}, broken}, {3, 256}, {64, 3}},
      {"error at a buffer's end", {1024, {256}, broken}, {4, 256}, {100}},
      {"error after the ring wrapped", {10'000, {333}, broken}, {3, 512}, {17, 2000}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    sourceLog log;
    // The test counts a read once it has returned; the buffer it emptied may be
    // refilled before that.
    log.bound = c.size.buffers * c.size.bytes + *std::ranges::max_element(c.reads);
    const context ctx = context::background().withCancel();
    auto r = readAhead(std::make_unique<scriptedSource>(c.source, ctx, log), ctx, c.size);
    const drained got = drain(*r, c.reads, &log);
    EXPECT_EQ(got.bytes.size(), c.source.size);
    EXPECT_TRUE(isPattern(got.bytes));
    EXPECT_EQ(got.err, c.source.failure);
    EXPECT_FALSE(log.overBound) << "more than the buffers hold was read ahead";
    // The end and the error stay where they are.
    std::vector<char> buf(8);
    auto again = r->read(buf);
    if (c.source.failure) {
      EXPECT_EQ(again ? Error() : again.error(), c.source.failure);
    } else {
      EXPECT_EQ(again.value_or(99), 0u);
    }
    r.reset();
    EXPECT_TRUE(log.closed);
  }
}

TEST(ReadAhead, ReadsAheadNoFurtherThanItsBuffers) {
  sourceLog log;
  const readAheadSize size{3, 100};
  const context ctx = context::background().withCancel();
  auto r = readAhead(std::make_unique<scriptedSource>(scriptedSource::script{1'000'000, {37}}, ctx, log), ctx, size);
  // Nothing is taken: the source is read until the buffers are full, then left alone.
  for (int k = 0; k < 2000 && log.given < 300; ++k) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.given, 300u);
  std::vector<char> buf(150);
  ASSERT_EQ(r->read(buf).value_or(0), 100u);
  ASSERT_EQ(r->read(buf).value_or(0), 100u);
  for (int k = 0; k < 2000 && log.given < 500; ++k) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.given, 500u) << "the two buffers released are filled again, and only those";
}

TEST(ReadAhead, AnEndedContextFailsTheNextReadAndWakesAWaitingOne) {
  // Bytes already read ahead are not handed out once the context has ended.
  {
    sourceLog log;
    const context parent = context::background().withCancel();
    const context ctx = parent.withCancel();
    auto r = readAhead(std::make_unique<scriptedSource>(scriptedSource::script{5000, {5000}}, ctx, log), ctx);
    std::vector<char> buf(10);
    ASSERT_EQ(r->read(buf).value_or(0), 10u);
    parent.cancel();
    auto n = r->read(buf);
    EXPECT_EQ(n ? Error() : n.error(), errCanceled);
  }
  // A caller waiting for bytes of a stalled source gets the source's error once the
  // context is cancelled from another thread, after the bytes before the stall.
  {
    sourceLog log;
    const context ctx = context::background().withCancel();
    auto r = readAhead(std::make_unique<scriptedSource>(scriptedSource::script{5000, {64}, {}, 3000}, ctx, log), ctx,
                       {2, 1024});
    std::thread canceller([&] {
      while (log.consumed < 3000) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
      ctx.cancel();
    });
    const drained got = drain(*r, {512}, &log);
    canceller.join();
    EXPECT_EQ(got.bytes.size(), 3000u);
    EXPECT_TRUE(isPattern(got.bytes));
    EXPECT_EQ(got.err, errCanceled);
  }
}

TEST(ReadAhead, ClosingMidStreamStopsTheThreadAndClosesTheSourceHere) {
  struct testCase {
    const char* name;
    scriptedSource::script source;
  };
  const std::vector<testCase> cases{
      // The thread waits for a buffer to be released.
      {"buffers full", {1 << 20, {4096}}},
      // The thread waits inside the source until the context ends.
      {"source stalled", {1 << 20, {4096}, {}, 5000}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    sourceLog log;
    const context parent = context::background().withCancel();
    const context ctx = parent.withCancel();
    auto r = readAhead(std::make_unique<scriptedSource>(c.source, ctx, log), ctx, {2, 4096});
    std::vector<char> buf(100);
    ASSERT_EQ(r->read(buf).value_or(0), 100u);
    while (log.given < std::min<std::size_t>(c.source.stallAt, 8192)) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    r.reset();
    EXPECT_TRUE(log.closed);
    EXPECT_FALSE(log.closedWhileReading) << "the source was closed while the thread read it";
    EXPECT_EQ(log.closedOn, std::this_thread::get_id());
    EXPECT_FALSE(parent.err()) << "only the context of the source ends";
  }
}

}  // namespace
}  // namespace orvane
