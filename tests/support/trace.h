// The file-system calls of a helper program, traced by strace (POSIX only): what the
// tests of the commits read to check their order, and a way to make one call fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct tracedRun {
  std::uint32_t status = 0;
  std::string out;                 // the program's standard output
  // Its calls that changed the disk below the base folder, in order, each as
  // "mkdir P", "create P" (a file made exclusively), "fsync P", "rename P Q", with P
  // relative to the base ("." for the base itself) and a temporary ".part-<nonce>"
  // written ".part". Failed calls are left out.
  std::vector<std::string> calls;
};

// Runs `program` with `args` under strace; `options` are more strace options (an
// "-e inject=..." fault). nullopt when strace cannot run here.
std::optional<tracedRun> traceFileCalls(const std::string& base, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& options = {});

}  // namespace orvane::test
