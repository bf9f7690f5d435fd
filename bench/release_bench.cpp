// Verification of a signed release: a 16 MiB channel manifest of 100,000 entries with
// block lists (and the same shape at a quarter and a half, to show the cost is linear
// in the size), and a small bootstrap manifest. Prints time and bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "launcher/release.h"
#include "tests/support/manifest_builder.h"

namespace orvane {
namespace {

constexpr std::size_t kFullEntries = 100'000;
constexpr std::size_t kFeedLimit = 16'777'216;  // the largest manifest the feed client reads

const test::ed25519Signer& key() {
  static const test::ed25519Signer k = test::ed25519Signer::generate();
  return k;
}

// A player-rules manifest of `entries` files: 0.7% of them above 16 MiB with two-block
// lists, the rest small; paths padded so that 100,000 entries come just under 16 MiB.
test::manifestBuilder channelManifest(std::size_t entries, std::size_t pad) {
  test::manifestBuilder b = test::manifestBuilder::player(1000);
  const std::size_t large = entries * 7 / 1000;
  const std::string padding(pad, 'p');
  const std::size_t required = b.m.Files.size();
  for (std::size_t i = required; i < entries; ++i) {
    std::string path = "content/d" + std::to_string(i % 997) + "/" + padding + "f" + std::to_string(i) + ".dat";
    if (i < required + large) {
      b.largeFile(std::move(path), kBlockSize + 1);
    } else {
      b.m.Files.push_back(test::sizedEntry(std::move(path), 1000));
    }
  }
  return b;
}

const test::signedManifest& channelRelease(std::size_t entries) {
  static std::map<std::size_t, test::signedManifest> made;
  auto found = made.find(entries);
  if (found != made.end()) return found->second;
  // Pad the paths of the full manifest up to the feed's limit.
  const std::size_t bare = channelManifest(kFullEntries, 0).body().size();
  const std::size_t pad = (kFeedLimit - 4096 - bare) / kFullEntries;
  test::signedManifest s = channelManifest(entries, pad).sign(key());
  return made.emplace(entries, std::move(s)).first->second;
}

void BM_VerifyChannel(benchmark::State& state) {
  const test::signedManifest& s = channelRelease(static_cast<std::size_t>(state.range(0)));
  if (!verifyChannel(key().publicKey(), s.body, s.signature, true)) {
    state.SkipWithError("the benchmark manifest does not verify");
    return;
  }
  for (auto _ : state) {
    Result<release> r = verifyChannel(key().publicKey(), s.body, s.signature, true);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
  state.counters["manifest_bytes"] = static_cast<double>(s.body.size());
}
BENCHMARK(BM_VerifyChannel)->Arg(kFullEntries / 4)->Arg(kFullEntries / 2)->Arg(kFullEntries)->Unit(benchmark::kMillisecond);

// The parts of a channel verification alone, on the full manifest.
void BM_SignatureOnly(benchmark::State& state) {
  const test::signedManifest& s = channelRelease(kFullEntries);
  for (auto _ : state) benchmark::DoNotOptimize(ed25519Verify(key().publicKey(), s.body, s.signature));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_SignatureOnly)->Unit(benchmark::kMillisecond);

void BM_StrictReadingOnly(benchmark::State& state) {
  const test::signedManifest& s = channelRelease(kFullEntries);
  for (auto _ : state) {
    manifest m;
    benchmark::DoNotOptimize(json::read(s.body, manifestRecord(), m, json::mode::strict));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_StrictReadingOnly)->Unit(benchmark::kMillisecond);

void BM_VerifyBootstrap(benchmark::State& state) {
  const test::signedManifest s = test::manifestBuilder::bootstrap(1000).sign(key());
  if (!verifyBootstrap(key().publicKey(), s.body, s.signature)) {
    state.SkipWithError("the bootstrap manifest does not verify");
    return;
  }
  for (auto _ : state) {
    Result<release> r = verifyBootstrap(key().publicKey(), s.body, s.signature);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
  state.counters["manifest_bytes"] = static_cast<double>(s.body.size());
}
BENCHMARK(BM_VerifyBootstrap)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
