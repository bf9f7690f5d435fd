// Write-back of a file being written, asked for a window at a time on a thread of its
// own: for a platform whose only way to start write-back is a flush of the whole file,
// which the writer would otherwise wait for. Durability stays the writer's: its own
// flush at the end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

class backgroundFlush {
 public:
  static constexpr std::uint64_t kWindow = 8 << 20;

  // `flush` runs on the thread, one call at a time; what it reports is not looked at.
  explicit backgroundFlush(std::function<void()> flush, std::uint64_t window = kWindow);
  ~backgroundFlush() { stop(); }
  backgroundFlush(const backgroundFlush&) = delete;
  backgroundFlush& operator=(const backgroundFlush&) = delete;

  // Counts bytes written; once a window more has been written since the last flush was
  // asked for, one more is (a flush asked for while one runs follows it). The thread
  // starts with the first window; when it cannot start, nothing is flushed here.
  void wrote(std::size_t bytes);
  // Waits for a flush that runs; none runs afterwards. From the writer's thread.
  void stop();

 private:
  void run();

  std::function<void()> flush_;
  const std::uint64_t window_;
  std::uint64_t written_ = 0, asked_ = 0;  // the writer's
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false, stopped_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace orvane
