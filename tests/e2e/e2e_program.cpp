/*
 * Runs the program as a child process and rebuilds what happened from the files it leaves, and
 * turns a folder tree into a map so that two moments can be compared entry by entry. The runner
 * hands the report's text to the parser only when the report file exists.
 */
#include "tests/e2e/e2e_program.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/pem.h"

namespace orvane::test {

namespace fs = std::filesystem;

namespace {
// The stand-in core launcher's report; a value it gives more than once is its last.
void readReport(const std::string& text, outcome& o) {
  for (const auto& [name, values] : parseReport(text)) {
    const std::string& value = values.back();
    // Arguments alone keep every value, in order; one that is not valid hex becomes "?", so the
    // count and positions still hold.
    if (name == "arg")
      for (const auto& v : values) o.args.push_back(hexDecode(v).value_or("?"));
    if (name == "cwd") o.cwd = value;
    if (name == "stdin") o.stdinState = value;
    if (name == "env") o.inherited = value;
    if (name == "fds") o.fds = value;
  }
}
}  // namespace

outcome runAsPlayer(const std::string& work, const std::string& appData, const std::vector<std::string>& args,
                    const std::string& status) {
  const std::string report = joinPath(work, "report.txt"), out = joinPath(work, "out.txt"),
                    err = joinPath(work, "err.txt");
  std::error_code ec;
  // The report's existence is the only sign of a launch, so one left by an earlier run must go
  // first.
  fs::remove(fsPath(report), ec);
  scopedEnv a("LocalAppData", appData);
  scopedEnv r("ORVANE_TEST_REPORT", report);
  scopedEnv s("ORVANE_TEST_STATUS", status);
  scopedEnv i("ORVANE_TEST_INHERITED", "passed on");
  const auto ran = runProgram(programPath(), args, {"", out, err, ""});
  outcome o;
  if (!ran) {
    ADD_FAILURE() << "the program did not start: " << ran.error().message();
    return o;
  }
  o.status = *ran;
  o.out = readFile(out);
  o.err = readFile(err);
  if (fs::exists(fsPath(report), ec)) {
    o.launched = true;
    readReport(readFile(report), o);
  }
  return o;
}

folderTree snapshot(const std::string& top, const std::function<std::string(const std::string&)>& file) {
  folderTree out;
  std::error_code ec;
  const fs::path base = fsPath(top);
  // A missing top folder sets `ec` and yields an empty map.
  for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::u8string rel = fs::relative(it->path(), base).generic_u8string();
    std::string value = "folder";
    if (!it->is_directory()) {
      std::string bytes = readFile(fromFsPath(it->path()));
      value = file ? file(bytes) : std::move(bytes);
    }
#ifndef _WIN32
    // The number is decimal: a folder with mode 0755 reads "folder mode 493".
    value += " mode " + std::to_string(static_cast<unsigned>(it->symlink_status().permissions()));
#endif
    out[std::string(rel.begin(), rel.end())] = value;
  }
  return out;
}

}  // namespace orvane::test
