// Builds release manifests and signs them, so that a suite makes a signed release in
// a few lines:
//
//   test::ed25519Signer key = test::ed25519Signer::generate();
//   test::manifestBuilder b = test::manifestBuilder::player(30);
//   b.m.Files.push_back(test::fileEntry("extra.txt", "content"));
//   test::signedManifest s = b.sign(key);   // s.body, s.signature
//
// The JSON is written from `m` with the format's member names; "launchers" and
// "blocks" are left out when empty / absent, as the publisher does. For documents
// the records cannot express (extra members, odd types), edit toJson() and sign that.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/release.h"
#include "tests/support/ed25519_signer.h"

namespace orvane::test {

struct signedManifest {
  std::string body;
  std::string signature;
};

// An entry describing `content` exactly (size and SHA-256).
entry fileEntry(std::string path, std::string_view content, bool executable = false);
// An entry of `bytes` bytes with a well-formed digest derived from the path.
entry sizedEntry(std::string path, std::int64_t bytes, bool executable = false);
// The four core launchers, each `bytes` long, executable.
std::vector<entry> launcherEntries(std::int64_t bytes = 1024);
// The 26 required game files, each `bytes` long.
std::vector<entry> requiredFiles(std::int64_t bytes = 1);
// `count` well-formed block digests (distinct, derived from `seed`).
std::vector<std::string> blockDigests(std::string_view seed, std::int64_t count);

class manifestBuilder {
 public:
  // A manifest that passes the player rules: the 26 required files, the four
  // launchers, a notice.
  static manifestBuilder player(std::uint32_t release = 25);
  // One that passes the local rules: no files, the launcher of this platform.
  static manifestBuilder local(std::uint32_t release = 25);
  // One that passes the bootstrap rules (which are also the player rules' record).
  static manifestBuilder bootstrap(std::uint32_t release = 25) { return player(release); }

  // Sets Release and the FilesBase that goes with it.
  manifestBuilder& release(std::uint32_t n);
  // Adds a file above 16 MiB with its block list.
  manifestBuilder& largeFile(std::string path, std::int64_t bytes);

  nlohmann::ordered_json toJson() const;
  std::string body() const { return toJson().dump(); }
  signedManifest sign(const ed25519Signer& key) const { return signBody(key, body()); }
  static signedManifest signBody(const ed25519Signer& key, std::string body);

  manifest m;
};

}  // namespace orvane::test
