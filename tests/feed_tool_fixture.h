// The publisher's tool run as a process, for the suites of its commands: a publisher's
// folder (a key, the game's files, the four core launchers, a feed) and snapshots of a
// folder to tell whether anything in it changed.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/release.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"
#include "tools/feed/feed_tool.h"

namespace orvane::test::feedtool {

namespace fs = std::filesystem;
using test::joinPath;

// An environment variable set for the life of the value (the tool inherits it).
class scopedEnv {
 public:
  scopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~scopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct run {
  std::uint32_t status = 0;
  std::string out;
  std::string err;
};

inline run tool(const test::tempDir& dir, const std::vector<std::string>& args) {
  const std::string out = dir.file("tool.out"), err = dir.file("tool.err");
  test::spawnOptions streams;
  streams.stdoutPath = out;
  streams.stderrPath = err;
  auto status = test::runProgram(ORVANE_FEED_TOOL, args, streams);
  EXPECT_TRUE(status.has_value());
  return run{status.value_or(255), test::readFile(out), test::readFile(err)};
}

inline void put(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  test::writeFile(path, content);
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
      out[rel] = {digestText(sha256Of(test::readFile(e.path().string()))), fs::last_write_time(e.path())};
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
struct publisher : ::testing::Test {
  test::tempDir dir;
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


// Standard output of a --json run: every line one JSON object (a line that is not fails
// the test).
inline std::vector<nlohmann::json> jsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const auto j = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a JSON object: " << out.substr(start, end - start);
    if (j.is_object()) lines.push_back(j);
    start = end + 1;
  }
  return lines;
}
inline std::vector<nlohmann::json> ofType(const std::vector<nlohmann::json>& lines, std::string_view type) {
  std::vector<nlohmann::json> out;
  for (const auto& j : lines) {
    if (j.value("type", "") == type) out.push_back(j);
  }
  return out;
}

}  // namespace orvane::test::feedtool
