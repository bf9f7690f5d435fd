// Shared fixtures of the test suites: paths, temporary folders, environment,
// starting helper programs as real processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvane::test {

// A path of tests/data (the test vectors) as this platform spells it.
std::string testdataPath(std::string_view relative);
// A helper program built beside the test binary ("name" without ".exe").
std::string helperPath(std::string_view name);
// The folder that holds the running test binary.
std::string programFolder();
// A program of the build's own (orvane-update): beside the tests' folder.
std::string toolPath(std::string_view name);

// UTF-8 text to a std::filesystem path and back.
std::filesystem::path fsPath(std::string_view s);
std::string fromFsPath(const std::filesystem::path& p);

// Joins with the platform's separator.
std::string joinPath(std::string_view a, std::string_view b);

std::string readFile(const std::string& path);
// The "name=value" lines of a helper's report, each name with its values in order.
std::map<std::string, std::vector<std::string>> parseReport(const std::string& text);
void writeFile(const std::string& path, std::string_view bytes);

// The process's arguments as UTF-8; on Windows read back with CommandLineToArgvW.
std::vector<std::string> programArguments(int argc, char** argv);

// A fresh folder, removed with everything in it when the fixture ends.
class tempDir {
 public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return joinPath(path_, name); }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope's lifetime.
class scopedEnv {
 public:
  scopedEnv(std::string name, std::optional<std::string> value);
  ~scopedEnv();
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};
std::optional<std::string> getEnv(const std::string& name);
void setEnv(const std::string& name, const std::optional<std::string>& value);

// How runProgram wires the child: files for its streams (empty: the null device).
struct spawnOptions {
  std::string stdinPath;
  std::string stdoutPath;
  std::string stderrPath;
  std::string folder;  // working folder; empty: ours
};

// Starts `path` with `args`, waits, and gives all bits of its exit status.
Result<std::uint32_t> runProgram(const std::string& path, const std::vector<std::string>& args,
                                 const spawnOptions& options = {});

}  // namespace orvane::test
