// The end-to-end build of the shipped program (its own feed origin, key and object
// names), and how the suites of this folder run it and read what it left: written
// once here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace orvane::test {

#ifdef _WIN32
inline constexpr const char* kProgram = "Orvane.exe";
#else
inline constexpr const char* kProgram = "orvane";
#endif

// Its full path, beside the test binaries.
inline std::string programPath() { return joinPath(joinPath(programFolder(), "e2e-program"), kProgram); }

// What one run left behind.
struct outcome {
  std::uint32_t status = 0;
  std::string out, err;
  bool launched = false;          // the core launcher ran and wrote its report
  std::vector<std::string> args;  // what it was given, after its own name
  std::string cwd, stdinState, inherited;
  std::string fds;  // POSIX: the descriptors the core launcher was started with
};

// Runs the program with `args` as a player would, its data folder under `appData`
// (given through LocalAppData), its streams and the stand-in core launcher's report in
// files of the folder `work`. The core launcher, if it runs, ends with `status` and is
// given ORVANE_TEST_INHERITED "passed on". A program that does not start is a failure
// of the test and an empty outcome.
outcome runAsPlayer(const std::string& work, const std::string& appData, const std::vector<std::string>& args,
                    const std::string& status = "0");

// A folder's entries by relative "/" path: "folder", or what `file` makes of a file's
// bytes (the bytes themselves by default); on POSIX each with its permission bits, links
// not followed, which are part of what the program must leave.
using folderTree = std::map<std::string, std::string>;
folderTree snapshot(const std::string& top, const std::function<std::string(const std::string&)>& file = {});

}  // namespace orvane::test
