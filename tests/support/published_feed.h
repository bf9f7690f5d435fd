// A signed release published on the scripted feed server, and installations of the
// engine that read it: the fixture of the engine's suites and of its helper program.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/feed.h"
#include "launcher/install.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/feed_server.h"
#include "tests/support/manifest_builder.h"

namespace orvane::test {

// Binary bodies travel to the server as base64.
std::string base64(std::string_view bytes);

// The key setting's form of a 32-byte Ed25519 public key: the hex of its PEM
// "PUBLIC KEY" block.
std::string pemKeyHex(const std::string& publicKey);

// `count` copies of a 64 KiB pattern made from `seed`: block-sized contents that the
// server sends without a copy of each block in the control line.
std::string pattern(std::string_view seed);
inline constexpr std::int64_t kPatternBytes = 65'536;
std::string repeated(std::string_view seed, std::int64_t count);

// Time-outs short enough that a test never waits long for a failing server (the
// program's own run to minutes). The defaults leave an engine's downloads room on a
// loaded machine; the feed client's suite times its slow-server cases against tighter ones.
struct quickTimeouts {
  std::chrono::milliseconds handshake{5'000}, header{5'000}, overall{60'000}, current{10'000};
};
feedOptions quickFeed(const quickTimeouts& t = {});

// The feed server's request paths, in order.
std::vector<std::string> requestPaths(feedServer& server);
// Those that fetch payload files or block objects (not release.json or a signature).
std::vector<std::string> payloadRequests(feedServer& server);

class publishedFeed {
 public:
  // A trusted TLS listener and a fresh key.
  publishedFeed();
  feedServer server;
  ed25519Signer key;

  // A player-channel feed client (channel mode; with `bootstrap`, bootstrap mode).
  feed client(bool bootstrap = false) const;

  // The release `n`: the required game files (small, with real content), the core
  // launchers (real content) and every file of `extra`; each served under its files
  // base. Files of `large` (above 16 MiB) get block lists, their blocks served as
  // objects unless `serveBlocks` is false. release.json names it from now on.
  struct file {
    std::string path;
    std::string content;
    bool executable = false;
  };
  signedManifest publish(std::uint32_t n, const std::vector<file>& extra = {}, const std::vector<file>& large = {},
                         std::string notice = "notice", bool serveBlocks = true);
  // Serves one block object.
  void serveBlock(std::string_view content);
  // The contents of the last publish, by path (launchers included).
  std::map<std::string, std::string> contents;
  manifest last;
};

// The block digests of `content`.
std::vector<std::string> blockList(std::string_view content);

// The setup of a run on the managed folder `folder`, reading `f`; a test that needs
// more of it (a context, a progress sink) sets that before the installation is made.
runSetup setupOn(const std::string& folder, const feed& f, bool starter = false);
// An installation of that setup.
std::unique_ptr<installation> engineOn(const std::string& folder, const feed& f, bool starter = false);

}  // namespace orvane::test
