// A helper program running in the background: its standard input and output are pipes
// to the test, so that the test can read what it says, tell it to finish (end of its
// input), kill it, or wait for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace orvane::test {

class runningProgram {
 public:
  // Starts `path` with `args`; its standard error is the null device. `objects` are
  // handles (Windows) or descriptors (POSIX) of this process that the child receives.
  static Result<runningProgram> start(const std::string& path, const std::vector<std::string>& args,
                                      const std::vector<std::uintptr_t>& objects = {});

  runningProgram(runningProgram&&) noexcept;
  runningProgram& operator=(runningProgram&&) noexcept;
  // Kills the program if it is still running and waits for it.
  ~runningProgram();

  // The next line of its output without the line end; empty at the end of the output.
  std::string readLine();
  // Ends its input: a helper that waits for that finishes.
  void closeInput();
  // Ends it at once, as a crash would.
  void kill();
  // Waits for it to end and gives its exit status.
  Result<std::uint32_t> wait();

 private:
  struct state;
  explicit runningProgram(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

}  // namespace orvane::test
