// The engine as a whole command, for the benchmark script (bench/engine.sh) to time
// against curl and openssl: it writes a signed feed folder, installs from it and checks
// an installation.
//   patch_tool feed DIR single|blocks|shifted|many RELEASE [CHANGED_BLOCK]
//       writes release RELEASE into the feed folder DIR and makes it current:
//       single: the game files plus "big.bin" (1 GiB) served whole beside them, the
//               payload that "patch --only" installs;
//       blocks: the game files plus "big.bin" (1 GiB) with its 64 block objects; with
//               CHANGED_BLOCK, that block differs from the one of the first release;
//       shifted: as blocks, with 1 MiB inserted at the front of "big.bin" (65 blocks);
//       many:   the game files plus 300 files of 3.5 MiB (about 1 GiB).
//   patch_tool patch ORIGIN MANAGED [--only PATH BYTES SHA256]
//       change detection and the patch; --only: the payload is that one file.
//   patch_tool check ORIGIN MANAGED
//       change detection alone.
//   patch_tool key [pem]
//       the feed's public key in hex, as tests/helpers/patch_runner takes it; pem: as the
//       build setting and orvane-update's --key-hex take it.
// Prints "received N downloaded N" after a patch, "change" or "none" after a check.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/feed.h"
#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/manifest_builder.h"
#include "tests/support/published_feed.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

const std::string kSeed = "bench seed of the patch tool ...";  // 32 bytes: a fixed, public key

int usage() {
  std::fputs("usage: patch_tool feed DIR single|blocks|shifted|many RELEASE [CHANGED_BLOCK]\n"
             "       patch_tool patch ORIGIN MANAGED [--only PATH BYTES SHA256]\n"
             "       patch_tool check ORIGIN MANAGED\n"
             "       patch_tool key\n",
             stderr);
  return 2;
}

void describe(const Error& err) {
  std::fprintf(stderr, " %s:%d", err.code().category().name(), err.code().value());
  for (const Error& inner : err.wrapped()) describe(inner);
}

int failed(const Error& err) {
  std::fputs("failed:", stderr);
  describe(err);
  std::fputs("\n", stderr);
  return 1;
}

void writeAll(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Content that does not compress and differs per seed: a SHA-256 chain.
std::string noise(std::string_view seed, std::int64_t bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes));
  sha256Digest d = sha256Of(seed);
  while (std::ssize(out) < bytes) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    d = sha256Of(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  out.resize(static_cast<std::size_t>(bytes));
  return out;
}

int writeFeed(const fs::path& dir, const std::string& kind, std::uint32_t n, int changed) {
  test::manifestBuilder b = test::manifestBuilder::player(n);
  const fs::path files = dir / ("releases/" + std::to_string(n) + "/files");
  b.m.Files.clear();
  for (const entry& e : test::requiredFiles()) {
    const std::string content = "content of " + e.Path;
    b.m.Files.push_back(test::fileEntry(e.Path, content));
    writeAll(files / e.Path, content);
  }
  b.m.Launchers.clear();
  for (const entry& l : test::launcherEntries()) {
    const std::string content = "launcher " + l.Path;
    b.m.Launchers.push_back(test::fileEntry(l.Path, content, true));
    writeAll(files / l.Path, content);
  }
  // 1 GiB in 64 parts, each 64 KiB of noise repeated, so that writing the feed is quick;
  // shifted: 1 MiB of noise before them, so that every block but the first and the last
  // straddles two parts.
  if (kind == "single" || kind == "blocks" || kind == "shifted") {
    std::ofstream out(files / "big.bin", std::ios::binary);
    sha256 whole;
    std::vector<std::string> blocks;
    std::string pending = kind == "shifted" ? noise("inserted", 1 << 20) : std::string();
    const std::int64_t bytes = 64 * kBlockSize + std::ssize(pending);
    auto emit = [&](std::string_view content) {
      whole.update(content);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
      blocks.push_back(digestText(sha256Of(content)));
      if (kind != "single") writeAll(dir / ("objects/" + blocks.back() + ".bin"), content);
    };
    for (int k = 0; k < 64; ++k) {
      const std::string piece = noise("block " + std::to_string(k) + (k == changed ? " changed" : ""), 65'536);
      for (int r = 0; r < 256; ++r) pending += piece;
      while (std::ssize(pending) >= kBlockSize) {
        emit(std::string_view(pending).substr(0, static_cast<std::size_t>(kBlockSize)));
        pending.erase(0, static_cast<std::size_t>(kBlockSize));
      }
    }
    if (!pending.empty()) emit(pending);
    out.close();
    const entry big{"big.bin", bytes, digestText(whole.finish()), false};
    if (kind != "single") {
      b.m.Files.push_back(big);
      b.m.Blocks.emplace();
      (*b.m.Blocks)["big.bin"] = blocks;
      fs::remove(files / "big.bin");
    } else {
      std::printf("--only %s %lld %s\n", big.Path.c_str(), static_cast<long long>(big.Bytes), big.SHA256.c_str());
    }
  } else if (kind == "many") {
    for (int k = 0; k < 300; ++k) {
      const std::string path = "data/pack" + std::to_string(k) + ".bin";
      const std::string content = noise(path, 3'670'016);
      b.m.Files.push_back(test::fileEntry(path, content));
      writeAll(files / path, content);
    }
  } else {
    return usage();
  }
  const std::string body = b.body();
  writeAll(dir / ("releases/" + std::to_string(n) + "/release.sig"), ed25519Sign(kSeed, body));
  writeAll(dir / "release.json.tmp", body);
  fs::rename(dir / "release.json.tmp", dir / "release.json");
  return 0;
}

int run(const std::vector<std::string>& args) {
  const std::string& origin = args[2];
  auto f = newFeed(origin, ed25519PublicKeyOf(kSeed), false);
  if (!f) return failed(f.error());
  f->player = true;
  fs::create_directories(args[3]);
  const std::unique_ptr<installation> engine = test::engineOn(args[3], *f);
  installation& i = *engine;
  if (!i.root.isOpen()) return failed(errFolder);
  auto needed = i.changed();
  if (!needed) return failed(needed.error());
  if (args[1] == "check") {
    std::puts(*needed ? "change" : "none");
    return 0;
  }
  if (args.size() == 8 && args[4] == "--only") i.payload = {entry{args[5], std::stoll(args[6]), args[7], false}};
  if (*needed) {
    if (Error err = i.patch()) return failed(err);
  }
  std::printf("received %lld downloaded %zu\n", static_cast<long long>(i.received), i.downloaded.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 5 && args[1] == "feed") {
    return writeFeed(args[2], args[3], static_cast<std::uint32_t>(std::stoul(args[4])),
                     args.size() > 5 ? std::stoi(args[5]) : -1);
  }
  if ((args.size() == 2 || (args.size() == 3 && args[2] == "pem")) && args[1] == "key") {
    const std::string key = ed25519PublicKeyOf(kSeed);
    if (args.size() == 3) {
      std::puts(test::pemKeyHex(key).c_str());
    } else {
      std::puts(hexLower(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())).c_str());
    }
    return 0;
  }
  if (args.size() >= 4 && (args[1] == "patch" || args[1] == "check")) return run(args);
  return usage();
}
