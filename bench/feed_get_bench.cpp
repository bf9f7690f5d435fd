// One large streamed get over loopback TLS from the local feed server, read in 1 MiB
// pieces, against the curl command fetching the same object from the same server.
// Needs the server running (ORVANE_FEED_SERVER, SSL_CERT_FILE), as the test command
// sets them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "launcher/feed.h"
#include "tests/support/feed_server.h"

namespace orvane {
namespace {

constexpr std::int64_t kBlock = 1 << 20;
constexpr int kBlocks = 1024;  // 1 GiB

std::string base64(std::string_view bytes) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kB64[(v >> 18) & 63], kB64[(v >> 12) & 63], kB64[(v >> 6) & 63], kB64[v & 63]};
  }
  return out;
}

void StreamedGet(benchmark::State& state) {
  test::feedServer server;
  if (!server.ok()) {
    state.SkipWithError("no feed server");
    return;
  }
  std::string block(static_cast<std::size_t>(kBlock - kBlock % 3), '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 509);
  server.script("/large", {{"bodyBase64", base64(block)}, {"repeat", kBlocks}});
  const std::int64_t total = static_cast<std::int64_t>(block.size()) * kBlocks;
  auto f = newFeed(server.origin(), std::string(32, 'k'), false);
  if (!f) {
    state.SkipWithError("no feed");
    return;
  }
  std::vector<char> buf(static_cast<std::size_t>(kBlock));
  for (auto _ : state) {
    auto body = f->get(context::background(), "large", total);
    if (!body) {
      state.SkipWithError("get failed");
      return;
    }
    std::int64_t got = 0;
    for (;;) {
      auto n = (*body)->read(buf);
      if (!n) {
        state.SkipWithError("read failed");
        return;
      }
      if (*n == 0) break;
      got += static_cast<std::int64_t>(*n);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * total);

  // The same object through the curl command, measured by curl itself. The command
  // reads its CA bundle from CURL_CA_BUNDLE, not SSL_CERT_FILE: name the file.
  const char* ca = std::getenv("SSL_CERT_FILE");
  const std::string command = std::string("curl -s -o /dev/null -w '%{speed_download}' --cacert '") +
                              (ca != nullptr ? ca : "") + "' " + server.origin() + "/large";
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    if (FILE* p = popen(command.c_str(), "r")) {
      double speed = 0;
      if (std::fscanf(p, "%lf", &speed) == 1 && speed > best) best = speed;
      pclose(p);
    }
  }
  state.counters["curl_command_MiB/s"] = best / (1 << 20);
}
BENCHMARK(StreamedGet)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
