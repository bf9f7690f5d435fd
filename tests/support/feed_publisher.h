// The publisher's tool run as a publisher runs it (Linux only): its command lines, a
// publisher's folder (a key, the game's files, the four core launchers, a feed) and
// snapshots of a feed folder. Shared by the tool's suites.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "launcher/feed.h"
#include "launcher/starter.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/published_feed.h"

namespace orvane::test {

namespace fs = std::filesystem;

struct run {
  std::uint32_t status = 0;
  std::string out;
  std::string err;
};

inline run tool(const tempDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
  spawnOptions streams;
  streams.stdoutPath = out;
  streams.stderrPath = err;
  auto status = runProgram(ORVANE_FEED_TOOL, args, streams);
  EXPECT_TRUE(status.has_value());
  return run{status.value_or(255), readFile(out), readFile(err)};
}

inline void put(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  writeFile(path, content);
}

// Every entry below `dir` with the digest of its content and its time of change: a feed that was not
// touched compares equal, a file that was written again does not.
using snapshot = std::map<std::string, std::pair<std::string, fs::file_time_type>>;
inline snapshot snap(const std::string& dir) {
  snapshot out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // A folder's own time changes with its entries; its entries are compared.
    if (e.is_directory()) {
      out[rel] = {"(folder)", fs::file_time_type::min()};
    } else {
      out[rel] = {digestText(sha256Of(readFile(e.path().string()))), fs::last_write_time(e.path())};
    }
  }
  return out;
}

inline std::string keyHexOf(const std::string& out) {
  const auto at = out.find("ORVANE_FEED_KEY_HEX=");
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  return out.substr(at + 20, end - at - 20);
}

// A publisher's folder: a key, the game's files, the four core launchers and a feed.
struct Publisher : ::testing::Test {
  tempDir dir;
  std::string key = dir.file("feed.key");
  std::string game = dir.file("game");
  std::string feedDir = dir.file("feed");
  std::string keyHex;
  std::string publicKey;
  std::map<std::string, std::string> contents;  // by payload path, launchers by name

  void SetUp() override {
    const run made = tool(dir, {"keygen", key});
    ASSERT_EQ(made.status, 0u) << made.err;
    keyHex = keyHexOf(made.out);
    auto decoded = decodePublicKey(keyHex);
    ASSERT_TRUE(decoded.has_value()) << made.out;
    publicKey = *decoded;
    for (const std::string_view p : requiredGameFiles()) file(std::string(p), "content of " + std::string(p));
    for (const std::string_view name : launcherNames()) {
      const std::string content = "core launcher " + std::string(name);
      put(launcher(std::string(name)), content);
      contents[std::string(name)] = content;
    }
  }

  void file(const std::string& path, std::string_view content) {
    put(joinPath(game, path), content);
    contents[path] = std::string(content);
  }
  std::string launcher(const std::string& name) const { return joinPath(dir.file("launchers"), name); }

  std::vector<std::string> publishArgs(std::uint32_t n, std::vector<std::string> extra = {}, bool reversed = false) const {
    std::vector<std::string> args = {"publish", "--key", key, "--feed", feedDir, "--from", game,
                                     "--release", std::to_string(n), "--notice", "Welcome"};
    std::vector<std::string_view> names(launcherNames().begin(), launcherNames().end());
    if (reversed) std::reverse(names.begin(), names.end());
    for (const std::string_view name : names) {
      args.push_back("--launcher");
      args.push_back(launcher(std::string(name)));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  run publish(std::uint32_t n, std::vector<std::string> extra = {}) { return tool(dir, publishArgs(n, std::move(extra))); }
};

// The feed folder served file by file on the test's HTTPS server.
inline void serveFolder(publishedFeed& pf, const std::string& feedDir) {
  for (const auto& e : fs::recursive_directory_iterator(feedDir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), feedDir).string();
    const std::string content = readFile(e.path().string());
    if (rel.starts_with("objects/")) {
      pf.serveBlock(content);
    } else {
      // The server matches paths as sent: the one space of the fixture's paths encoded.
      std::string sent = "/";
      for (const char c : rel) sent += c == ' ' ? std::string("%20") : std::string(1, c);
      pf.server.script(sent, {{"bodyBase64", base64(content)}});
    }
  }
}

}  // namespace orvane::test
