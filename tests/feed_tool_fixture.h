// What the suites of the tool's commands add to the publisher's fixture: variables of
// the environment for the tool, and its JSON lines read back.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/feed_publisher.h"

namespace orvane::test::feedtool {

namespace fs = std::filesystem;
using test::joinPath;
using test::keyHexOf;
using test::Publisher;
using test::put;
using test::run;
using test::snap;
using test::snapshot;
using test::tool;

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

// Standard output of a --json run: every line one JSON object (a line that is not fails
// the test).
inline bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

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

// A publisher whose rclone reads a configuration file of the test's own (empty: remotes
// come from the environment, the user's configuration is never read) and does not
// retry a failure for long.
struct RclonePublisher : Publisher {
  scopedEnv config{"RCLONE_CONFIG", dir.file("rclone.conf")};
  scopedEnv retries{"RCLONE_RETRIES", "1"};
  scopedEnv lowRetries{"RCLONE_LOW_LEVEL_RETRIES", "1"};
  // The remote "local:" is this machine's file system through rclone.
  scopedEnv local{"RCLONE_CONFIG_LOCAL_TYPE", "local"};

  void SetUp() override {
    Publisher::SetUp();
    test::writeFile(dir.file("rclone.conf"), "");
  }
};

// The files of a folder and their contents (not their times).
inline snapshot contentOf(const std::string& folder) {
  snapshot out;
  for (auto& [path, state] : snap(folder)) {
    if (state.first != "(folder)") out[path] = {state.first, {}};
  }
  return out;
}

}  // namespace orvane::test::feedtool
