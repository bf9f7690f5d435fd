#include "platform/readahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orvane {

namespace {

// The buffers form a ring. The producer fills one buffer at a time and publishes what
// each read brought at once, so the caller can take bytes from the buffer that is still
// being filled; a full buffer is released by the caller as soon as it has taken its last
// byte. The bytes below a buffer's `filled` are not written again until the caller
// releases it, so the caller copies them without holding the lock.
class readAheadReader final : public reader {
 public:
  readAheadReader(std::unique_ptr<reader> source, context ctx, readAheadSize size)
      : source_(std::move(source)),
        ctx_(std::move(ctx)),
        buffers_(std::max<std::size_t>(size.buffers, 2)),
        filled_(buffers_.size(), 0),
        bytes_(std::max<std::size_t>(size.bytes, 1)) {
    for (std::vector<char>& b : buffers_) b.resize(bytes_);
  }

  ~readAheadReader() override {
    bool ended = false;
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
      ended = done_;
    }
    space_.notify_one();
    if (thread_.joinable()) {
      // A source still waiting for bytes gives up when its context ends.
      if (!ended) ctx_.cancel();
      thread_.join();
    }
  }

  readAheadReader(const readAheadReader&) = delete;
  readAheadReader& operator=(const readAheadReader&) = delete;

  // False when the thread cannot be started: the source is then to be taken back.
  bool start() {
    try {
      thread_ = std::thread([this] { produce(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  std::unique_ptr<reader> release() { return std::move(source_); }

  Result<std::size_t> read(std::span<char> buf) override {
    if (Error e = ctx_.err()) return fail(e);
    if (buf.empty()) return std::size_t{0};
    std::unique_lock lock(mu_);
    for (;;) {
      const std::size_t at = taken_ % buffers_.size();
      if (pos_ < filled_[at]) {
        const std::size_t n = std::min(buf.size(), filled_[at] - pos_);
        lock.unlock();
        std::memcpy(buf.data(), buffers_[at].data() + pos_, n);
        pos_ += n;
        if (pos_ == bytes_) {
          lock.lock();
          releaseBuffer(at);
        }
        return n;
      }
      // Only the producer's last buffer is short of full: its end or error is here.
      if (done_) {
        if (failed_) return fail(failed_);
        return std::size_t{0};
      }
      data_.wait(lock);
    }
  }

 private:
  void releaseBuffer(std::size_t at) {
    filled_[at] = 0;
    ++taken_;
    pos_ = 0;
    space_.notify_one();
  }

  void produce() {
    std::unique_lock lock(mu_);
    for (;;) {
      space_.wait(lock, [&] { return stop_ || made_ - taken_ < buffers_.size(); });
      if (stop_) return;
      const std::size_t at = made_ % buffers_.size();
      const std::span<char> into(buffers_[at].data() + filled_[at], bytes_ - filled_[at]);
      lock.unlock();
      auto n = source_->read(into);
      lock.lock();
      if (!n || *n == 0) {
        if (!n) failed_ = n.error();
        done_ = true;
        data_.notify_one();
        return;
      }
      filled_[at] += std::min(*n, into.size());
      if (filled_[at] == bytes_) ++made_;
      data_.notify_one();
    }
  }

  std::unique_ptr<reader> source_;
  context ctx_;
  std::vector<std::vector<char>> buffers_;
  std::mutex mu_;
  std::condition_variable data_;   // the producer published bytes, or the end
  std::condition_variable space_;  // the caller released a buffer, or the reader closes
  // Guarded by mu_: bytes published per buffer; buffers the producer has filled (it
  // fills buffer made_ % size next) and the caller has released (it reads buffer
  // taken_ % size); the source's end or error.
  std::vector<std::size_t> filled_;
  std::uint64_t made_ = 0, taken_ = 0;
  bool done_ = false, stop_ = false;
  Error failed_;
  const std::size_t bytes_;
  std::size_t pos_ = 0;  // the caller's place in its buffer
  std::thread thread_;   // last: started once everything above exists, joined first
};

}  // namespace

std::unique_ptr<reader> readAhead(std::unique_ptr<reader> source, context ctx, readAheadSize size) {
  auto ahead = std::make_unique<readAheadReader>(std::move(source), std::move(ctx), size);
  if (ahead->start()) return ahead;
  return ahead->release();
}

}  // namespace orvane
