// The progress line of long work, and hashing a stream while it is counted.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/console.h"
#include "platform/context.h"
#include "platform/crypto.h"
#include <nlohmann/json.hpp>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto kRedraw = std::chrono::milliseconds(100);
// Outside a terminal: a line at most this often, and one for each file above kLargeFile.
constexpr auto kLogEvery = std::chrono::seconds(5);
constexpr std::int64_t kLargeFile = std::int64_t{64} << 20;

// Divides by 1024 until the value is below it or the units run out: 1536 gives "1.5 KiB", 1023
// stays "1023 B", and anything past TiB remains in TiB.
std::string amount(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// Rounds to the nearest second before splitting, so 59.6 becomes "1:00" and 3725.4 becomes
// "1:02:05".
std::string clockTime(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

progressStyle progressStyleFor(bool json) {
  if (json) return progressStyle::json;
  return stderrIsTerminal() ? progressStyle::terminal : progressStyle::lines;
}

progressLine::progressLine(progressStyle style) : style_(style) {}
progressLine::~progressLine() { finish(); }

void progressLine::start(std::string label, std::int64_t total) {
  finish();
  label_ = std::move(label);
  file_.clear();
  total_ = total;
  done_ = 0;
  started_ = clock::now();
  // Counting the start as a drawing makes the first unforced line wait a full interval.
  drawn_ = started_;
  active_ = style_ != progressStyle::none;
  // A log gets its first line only once the work has taken a while; a script learns
  // at once what is coming.
  if (style_ == progressStyle::terminal || style_ == progressStyle::json) draw(true);
}

void progressLine::file(const std::string& path, std::int64_t bytes) {
  file_ = path;
  // In a log, a file that takes long says so when it starts.
  if (bytes > kLargeFile && (style_ == progressStyle::lines || style_ == progressStyle::json)) draw(true);
}

void progressLine::add(std::int64_t bytes) {
  done_ += bytes;
  draw(false);
}

// Runs from start and the destructor as well, so a second call has to do nothing. The last JSON
// line is drawn while active_ is still set, since draw ignores an inactive line.
void progressLine::finish() {
  if (!active_) return;
  if (style_ == progressStyle::json) draw(true);
  active_ = false;
  if (style_ == progressStyle::terminal) (void)writeStderr("\r\x1b[K");
}

void progressLine::note(const std::string& phase, const std::string& text) {
  switch (style_) {
    case progressStyle::none: return;
    case progressStyle::json: jsonLine({{"type", "progress"}, {"phase", phase}, {"message", text}}); return;
    case progressStyle::terminal: (void)writeStderr("\r\x1b[K" + text + "\n"); break;
    case progressStyle::lines: (void)writeStderr(text + "\n"); break;
  }
  // A note counts as output and pushes back the next unforced drawing.
  drawn_ = clock::now();
}

// Without `force`, drops the call unless the style's interval has passed since the last output, so
// add can be called for every chunk read.
void progressLine::draw(bool force) {
  if (!active_) return;
  const auto now = clock::now();
  if (!force && now - drawn_ < (style_ == progressStyle::terminal ? kRedraw : kLogEvery)) return;
  drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // The average since the start, held at 0 for the first 0.2 seconds, when it would mean little; 0
  // also leaves out the speed and time left. With 50 of 200 MiB done in 10 seconds, the rate is 5
  // MiB/s and 30 seconds are left.
  const double rate = seconds > 0.2 && done_ > 0 ? static_cast<double>(done_) / seconds : 0;
  // Work that grows past its total shows no time left instead of a negative one.
  const double left = rate > 0 ? static_cast<double>(std::max<std::int64_t>(total_ - done_, 0)) / rate : 0;
  if (style_ == progressStyle::json) {
    nlohmann::json line = {{"type", "progress"}, {"phase", label_}, {"done", done_}, {"total", total_}};
    if (!file_.empty()) line["file"] = file_;
    if (rate > 0) {
      line["bytesPerSecond"] = static_cast<std::int64_t>(rate);
      line["secondsLeft"] = static_cast<std::int64_t>(left + 0.5);
    }
    jsonLine(line);
    return;
  }
  std::string line = label_ + " " + amount(static_cast<double>(done_)) + " of " + amount(static_cast<double>(total_));
  if (rate > 0) line += ", " + amount(rate) + "/s, " + clockTime(left) + " left";
  if (style_ == progressStyle::terminal) {
    (void)writeStderr("\r" + line + "\x1b[K");
    return;
  }
  if (!file_.empty()) line += " (at " + file_ + ")";
  (void)writeStderr(line + "\n");
}

// Reads at most one byte beyond `limit`, so that a caller can tell a longer stream from one of the
// expected size: with a limit of 10, a stream of 12 bytes ends with `bytes` at 11, and one of 7
// with 7. Exceeding the limit is no error here; the caller has to compare.
Result<streamDigest> digestOf(reader& in, std::int64_t limit, bool blocks, progressLine& progress) {
  std::vector<char> buffer(1 << 20);
  streamDigest out;
  sha256 whole;
  std::unique_ptr<sha256> block = blocks ? std::make_unique<sha256>() : nullptr;
  std::int64_t inBlock = 0;
  while (out.bytes <= limit) {
    if (interrupted()) return fail(errCanceled);
    std::int64_t want = std::min<std::int64_t>(std::ssize(buffer), limit + 1 - out.bytes);
    // Stops each read at the block's edge, so that a chunk never belongs to two blocks.
    if (block) want = std::min(want, kBlockSize - inBlock);
    auto n = in.read(std::span<char>(buffer.data(), static_cast<std::size_t>(want)));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    const std::span<const char> chunk(buffer.data(), *n);
    whole.update(chunk);
    out.bytes += static_cast<std::int64_t>(*n);
    progress.add(static_cast<std::int64_t>(*n));
    if (!block) continue;
    block->update(chunk);
    inBlock += static_cast<std::int64_t>(*n);
    if (inBlock == kBlockSize) {
      out.blocks.push_back(digestText(block->finish()));
      block = std::make_unique<sha256>();
      inBlock = 0;
    }
  }
  // The shorter last block. A stream that ends exactly on a block's edge, or is empty, adds none.
  if (block && inBlock > 0) out.blocks.push_back(digestText(block->finish()));
  out.sha256 = digestText(whole.finish());
  return out;
}

namespace {
// Presents part of a file as a stream with its own position, leaving the file to be read by
// offset. It only refers to the file, which must outlive it.
class rangeReader final : public reader {
 public:
  rangeReader(file& f, std::int64_t offset, std::int64_t length) : f_(f), at_(offset), end_(offset + length) {}
  Result<std::size_t> read(std::span<char> buf) override {
    // For offset 100 and length 50 the end is 150; at position 130 a buffer of 64 bytes is cut to
    // 20. At the end this is 0, reported as end of stream.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(buf), end_ - at_));
    if (want == 0) return std::size_t{0};
    auto n = f_.readAt(buf.first(want), at_);
    // A failed read leaves the position where it was.
    if (n) at_ += static_cast<std::int64_t>(*n);
    return n;
  }

 private:
  file& f_;
  std::int64_t at_;
  std::int64_t end_;
};
}  // namespace

std::unique_ptr<reader> rangeOf(file& f, std::int64_t offset, std::int64_t length) {
  return std::make_unique<rangeReader>(f, offset, length);
}

}  // namespace orvane::feedtool
