/*
 * Moves flushes off the writer's thread: wrote() counts bytes and sets a flag under the mutex, and
 * run() clears the flag and flushes.
 */
#include "platform/writeback.h"

#include <system_error>

namespace orvane {

backgroundFlush::backgroundFlush(std::function<void()> flush, std::uint64_t window)
    : flush_(std::move(flush)), window_(window) {}

void backgroundFlush::wrote(std::size_t bytes) {
  written_ += bytes;
  if (written_ - asked_ < window_) return;
  // With a window of 8, two writes of 5 ask once, at 10; the next request comes at 18.
  asked_ = written_;
  {
    const std::lock_guard lock(mu_);
    if (stopped_) return;
    pending_ = true;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        stopped_ = true;
        return;
      }
    }
  }
  cv_.notify_one();
}

void backgroundFlush::stop() {
  {
    const std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void backgroundFlush::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return pending_ || stopped_; });
    if (stopped_) return;
    pending_ = false;
    // Unlocked during the flush, so wrote() can leave a new request meanwhile.
    lock.unlock();
    flush_();
    lock.lock();
  }
}

}  // namespace orvane
