// The background flush: asked for a window at a time, never two at once, and none once
// the writer has stopped it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/writeback.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// A flush that records the bytes written when it ran and can be held inside.
struct flushLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> seen;  // `written` at the start of each flush
  std::atomic<std::uint64_t> written{0};
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  bool hold = false;

  std::function<void()> flush() {
    return [this] {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::unique_lock lock(mu);
      seen.push_back(written);
      cv.notify_all();
      cv.wait(lock, [this] { return !hold; });
      lock.unlock();
      running.fetch_sub(1);
    };
  }
  // Waits until `n` flushes have started; false when they do not within a long while.
  bool started(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return seen.size() >= n; });
  }
  void release() {
    const std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
};

TEST(BackgroundFlush, AskedForEachWindowWrittenAndNeverTwoAtOnce) {
  flushLog log;
  backgroundFlush b(log.flush(), 100);
  const auto write = [&](std::size_t n) {
    log.written += n;
    b.wrote(n);
  };
  write(60);
  write(39);
  std::this_thread::sleep_for(20ms);
  {
    const std::lock_guard lock(log.mu);
    EXPECT_TRUE(log.seen.empty()) << "a flush before a whole window was written";
  }
  write(1);
  ASSERT_TRUE(log.started(1));
  // A window more: one more flush, after the first.
  write(250);
  ASSERT_TRUE(log.started(2));
  b.stop();
  const std::lock_guard lock(log.mu);
  EXPECT_EQ(log.seen.front(), 100u);
  EXPECT_EQ(log.seen.back(), 350u);
  EXPECT_FALSE(log.overlapped);
}

TEST(BackgroundFlush, StopWaitsForTheRunningFlushAndEndsThem) {
  flushLog log;
  log.hold = true;
  backgroundFlush b(log.flush(), 10);
  log.written = 10;
  b.wrote(10);
  ASSERT_TRUE(log.started(1));
  // Asked for while the first is held: it would follow, but stop comes first.
  log.written = 20;
  b.wrote(10);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    b.stop();
    stopped = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(stopped) << "stop returned while a flush ran";
  log.release();
  stopper.join();
  EXPECT_EQ(log.running, 0);
  // Written after the stop: nothing more is flushed.
  b.wrote(1000);
  std::this_thread::sleep_for(20ms);
  const std::lock_guard lock(log.mu);
  EXPECT_EQ(log.seen.size(), 1u);
}

}  // namespace
}  // namespace orvane
