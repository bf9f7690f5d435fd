// Throughput of the file primitives on a 1 GiB file: verifyBuffered with the shared
// 128 KiB buffer, writeNew from memory, and `openssl dgst -sha256` of the same file in
// the same run for comparison. The file lives in a temporary folder that is removed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "tests/support/support.h"

using namespace orvane;

namespace {

constexpr std::int64_t kSize = std::int64_t{1} << 30;

// Shared by main and the benchmark functions, which receive only the library's own State and so
// reach this one through g. Members are destroyed in reverse order, so r goes before dir.
struct state {
  test::tempDir dir;
  root r;
  std::string content;
  entry expected;
  // The maximum means "not measured": a run filtered to one benchmark leaves the other at it, and
  // main then prints no ratio.
  double verifyBest = std::numeric_limits<double>::max();
  double opensslBest = std::numeric_limits<double>::max();
};
state* g = nullptr;

// A stream over bytes that stay where they are.
class memoryReader : public reader {
 public:
  explicit memoryReader(std::string_view data) : data_(data) {}
  // Hands out at most buf.size() bytes and shortens the view by as many, so the reader is used up
  // after one pass and then returns 0, the end of the stream.
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), data_.size());
    std::copy_n(data_.data(), n, buf.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void verifyBuffered1GiB(benchmark::State& s) {
  std::vector<char> buffer(kCopyBuffer);
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    auto ok = verifyBuffered(g->r, "big", g->expected, buffer);
    g->verifyBest = std::min(g->verifyBest, seconds(std::chrono::steady_clock::now() - t0));
    // The first test catches a call that failed, the second a finished check whose answer was no.
    if (!ok || !*ok) s.SkipWithError("verification failed");
  }
  s.SetBytesProcessed(s.iterations() * kSize);
}

void writeNew1GiB(benchmark::State& s) {
  for (auto _ : s) {
    // A fresh reader for each pass, since the last one is already drained.
    memoryReader src(g->content);
    if (writeNew(g->r, "written", src, g->expected)) s.SkipWithError("writeNew failed");
  }
  s.SetBytesProcessed(s.iterations() * kSize);
  (void)g->r.remove("written");
}

void opensslDgst1GiB(benchmark::State& s) {
  // Only the exit status counts; the digest is discarded, not compared.
  const std::string command = "openssl dgst -sha256 '" + test::joinPath(g->dir.path(), "big") + "' >/dev/null";
  for (auto _ : s) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) s.SkipWithError("openssl failed");
    g->opensslBest = std::min(g->opensslBest, seconds(std::chrono::steady_clock::now() - t0));
  }
  s.SetBytesProcessed(s.iterations() * kSize);
}

}  // namespace

BENCHMARK(verifyBuffered1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall-clock time matters here: the hashing runs in a child process, whose CPU time is not the
// benchmark's own.
BENCHMARK(opensslDgst1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(writeNew1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  state st;
  g = &st;
  st.r = root::open(st.dir.path()).value();
  // Pseudo-random content, so that nothing along the way can shortcut it.
  st.content.resize(static_cast<std::size_t>(kSize));
  // Must not be zero: the shifts and xors below would then yield only zeros.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  // Eight bytes a step fill the content exactly, as kSize is a multiple of 8.
  for (std::size_t i = 0; i + 8 <= st.content.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::copy_n(reinterpret_cast<const char*>(&x), 8, st.content.data() + i);
  }
  st.expected = entry{"big", kSize, digestText(sha256Of(st.content)), false};
  {
    memoryReader src(st.content);
    if (Error err = writeNew(st.r, "big", src, st.expected)) {
      std::fprintf(stderr, "cannot write the benchmark file: %s\n", err.message().c_str());
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (st.verifyBest < std::numeric_limits<double>::max() && st.opensslBest < std::numeric_limits<double>::max()) {
    // Decimal megabytes, about 1073.7 here: a best of 0.5 s prints 2147 MB/s. With openssl at 1.0
    // s the ratio is 2.00, so above 1 verifyBuffered is the faster.
    const double mb = static_cast<double>(kSize) / 1e6;
    std::printf("verifyBuffered %.0f MB/s, openssl dgst -sha256 %.0f MB/s, ratio %.2f (best of each)\n",
                mb / st.verifyBest, mb / st.opensslBest, st.opensslBest / st.verifyBest);
  }
  st.r.close();
  return 0;
}
