/*
 * Makes up the contents of a release, describes them in a manifest, signs it and scripts the feed
 * server to answer for the manifest, its signature and the payload. Digests and served bodies come
 * from the same strings, so a client can verify what it downloads. publish() drives this and
 * records the contents and the manifest for later comparison, while client(), setupOn() and
 * engineOn() make the reading side. Bodies go to the server as base64 inside JSON, and large
 * uniform blocks are sent as one pattern with a repeat count.
 */
#include "tests/support/published_feed.h"

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/text.h"

namespace orvane::test {

std::string base64(std::string_view bytes) {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of up to three bytes becomes four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, with zeros for missing ones. The casts stop bytes above 127
    // from being sign-extended over their neighbours. The single byte A (0x41) gives 0x410000,
    // whose first two 6-bit groups are both 16, so the result is QQ==.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kB64[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kB64[v & 63] : '=';
  }
  return out;
}

std::string pemKeyHex(const std::string& publicKey) {
  // The explicit length keeps the final zero byte, at which a plain C string would stop.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der += publicKey;
  // 12 + 32 = 44 bytes encode to 60 characters, which fit on one PEM line of at most 64, so no
  // wrapping is needed.
  const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + base64(der) + "\n-----END PUBLIC KEY-----\n";
  return hexLower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pem.data()), pem.size()));
}

std::string pattern(std::string_view seed) {
  std::string out;
  out.reserve(kPatternBytes);
  sha256Digest d = sha256Of(seed);
  // Each round appends a 32-byte digest and hashes it to get the next; 65,536 / 32 = 2,048 rounds
  // fill the pattern exactly, with no overshoot to trim.
  while (std::ssize(out) < kPatternBytes) {
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    d = sha256Of(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  return out;
}

std::string repeated(std::string_view seed, std::int64_t count) {
  const std::string p = pattern(seed);
  std::string out;
  out.reserve(static_cast<std::size_t>(count * kPatternBytes));
  for (std::int64_t i = 0; i < count; ++i) out += p;
  return out;
}

feedOptions quickFeed(const quickTimeouts& t) {
  feedOptions o;
  o.http.handshakeTimeout = t.handshake;
  o.http.headerTimeout = t.header;
  o.http.overallTimeout = t.overall;
  o.currentTimeout = t.current;
  return o;
}

std::vector<std::string> requestPaths(feedServer& server) {
  std::vector<std::string> out;
  // A record without a path yields an empty string, so the result keeps one element per request.
  for (const auto& r : server.requests()) out.push_back(r.value("path", ""));
  return out;
}

std::vector<std::string> payloadRequests(feedServer& server) {
  std::vector<std::string> out;
  for (const std::string& p : requestPaths(server)) {
    if (p != "/release.json" && !p.ends_with("/release.sig")) out.push_back(p);
  }
  return out;
}

publishedFeed::publishedFeed() : key(ed25519Signer::generate()) {}

feed publishedFeed::client(bool bootstrap) const {
  auto f = newFeed(server.origin(), key.publicKey(), false, quickFeed());
  EXPECT_TRUE(f.has_value()) << server.origin();
  // EXPECT_TRUE records the failure without stopping the test, so something must still be
  // returned; dereferencing the failed result would be undefined.
  if (!f) return feed{};
  f->player = true;
  f->bootstrap = bootstrap;
  return std::move(*f);
}

std::vector<std::string> blockList(std::string_view content) {
  std::vector<std::string> out;
  // The last block may be shorter, as substr stops at the end; empty content gives an empty list.
  for (std::size_t at = 0; at < content.size(); at += static_cast<std::size_t>(kBlockSize)) {
    out.push_back(digestText(sha256Of(content.substr(at, static_cast<std::size_t>(kBlockSize)))));
  }
  return out;
}

void publishedFeed::serveBlock(std::string_view content) {
  // Block contents of the suites are whole patterns where they can be, so that the
  // control line carries one pattern and a count.
  const std::string_view first = content.substr(0, static_cast<std::size_t>(kPatternBytes));
  // A repeat count can stand in for the block when its size is a whole number of patterns and each
  // one equals the first.
  bool uniform = content.size() % kPatternBytes == 0;
  for (std::size_t at = 0; uniform && at < content.size(); at += kPatternBytes) {
    uniform = content.substr(at, kPatternBytes) == first;
  }
  nlohmann::json response;
  // Empty content passes the test above, since 0 is a multiple of anything, so it is excluded
  // here. A 1 MiB uniform block is sent as one 64 KiB body with a repeat of 16.
  if (uniform && !content.empty()) {
    response = {{"bodyBase64", base64(first)}, {"repeat", content.size() / kPatternBytes}};
  } else {
    response = {{"bodyBase64", base64(content)}};
  }
  // The address is the digest of the whole block, the same value blockList() puts in the manifest.
  // Equal blocks therefore share one object.
  server.script("/objects/" + digestText(sha256Of(content)) + ".bin", response);
}

signedManifest publishedFeed::publish(std::uint32_t n, const std::vector<file>& extra, const std::vector<file>& large,
                                      std::string notice, bool serveBlocks) {
  manifestBuilder b = manifestBuilder::player(n);
  b.m.Notice = std::move(notice);
  contents.clear();
  std::vector<file> files;
  for (const entry& e : requiredFiles()) files.push_back({e.Path, "content of " + e.Path});
  for (const file& f : extra) {
    // An extra file replaces a required one of the same path, so the manifest does not list that
    // path twice.
    std::erase_if(files, [&](const file& g) { return g.path == f.path; });
    files.push_back(f);
  }
  // The entries from player() carry digests made from paths; they are replaced by ones that match
  // the contents served here.
  b.m.Files.clear();
  for (const file& f : files) {
    b.m.Files.push_back(fileEntry(f.path, f.content, f.executable));
    contents[f.path] = f.content;
  }
  for (const file& f : large) {
    b.m.Files.push_back(fileEntry(f.path, f.content, f.executable));
    if (!b.m.Blocks) b.m.Blocks.emplace();
    (*b.m.Blocks)[f.path] = blockList(f.content);
    contents[f.path] = f.content;
    if (serveBlocks) {
      for (std::size_t at = 0; at < f.content.size(); at += static_cast<std::size_t>(kBlockSize)) {
        serveBlock(std::string_view(f.content).substr(at, static_cast<std::size_t>(kBlockSize)));
      }
    }
  }
  b.m.Launchers.clear();
  for (const entry& l : launcherEntries()) {
    // The release number is part of the text, so each launcher's digest changes from one release
    // to the next.
    const std::string content = "launcher " + l.Path + " of release " + std::to_string(n);
    b.m.Launchers.push_back(fileEntry(l.Path, content, true));
    contents[l.Path] = content;
  }
  // Runs after all contents are gathered. A large file published with serveBlocks false gets no
  // response from this call, neither whole nor by block, which lets a test see what happens when
  // blocks cannot be had.
  for (const auto& [path, content] : contents) {
    // Files with block lists are only ever fetched by their blocks.
    if (b.m.Blocks && b.m.Blocks->contains(path)) continue;
    server.script("/" + b.m.FilesBase + path, {{"bodyBase64", base64(content)}});
  }
  // Signing waits until files, blocks and launchers are final, because the signature covers the
  // serialised manifest. The same body is then served, not a fresh dump.
  signedManifest s = b.sign(key);
  server.script("/release.json", {{"bodyBase64", base64(s.body)}});
  server.script("/releases/" + std::to_string(n) + "/release.sig", {{"bodyBase64", base64(s.signature)}});
  last = b.m;
  return s;
}

runSetup setupOn(const std::string& folder, const feed& f, bool starter) {
  auto r = root::open(folder);
  EXPECT_TRUE(r.has_value()) << folder;
  // The setup keeps a pointer to f, so the feed must outlive the setup and whatever is made from
  // it. If the folder could not be opened, the test is already marked failed and a default root
  // takes its place.
  return runSetup{.root = r ? std::move(*r) : root(), .feed = &f, .starter = starter};
}

std::unique_ptr<installation> engineOn(const std::string& folder, const feed& f, bool starter) {
  return std::make_unique<installation>(setupOn(folder, f, starter));
}

}  // namespace orvane::test
