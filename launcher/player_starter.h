// The entry point's rules, the notices text, and the hand-off to the core launcher.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace orvane {

// The third-party notices of this build, exactly as "--licenses" prints them.
std::string_view noticesText();

// Where the entry point's own output goes: the process's streams and the message box,
// unless a caller (a test) says otherwise.
struct mainOutputs {
  std::function<void(std::string_view)> out;   // standard output
  std::function<void(std::string_view)> err;   // standard error
  std::function<void(std::string_view)> box;   // the failure message box
};
mainOutputs processOutputs();

// The start-up sequence: the built-in feed in bootstrap mode, the data folder, native
// starter selection and the hand-off. No error when the core launcher ended with 0; a
// core launcher that ends otherwise ends this process with its status.
Error startPatcher(const context& ctx, bool check);

// The start-up sequence as the entry point calls it: (context, check mode) -> error.
using startFunction = std::function<Error(const context&, bool check)>;

// The command-line rules of the program. `args` excludes the program's own name.
// Returns the exit status; a hand-off to a core launcher that fails ends the process
// before this returns.
int runMain(std::span<const std::string> args, const startFunction& start,
            const mainOutputs& io = processOutputs());

// Runs the core launcher at `path` with `arguments` (never empty; the first is the
// mode) in the launcher's folder and waits for it. Status 0: no error. Another status:
// the process ends at once with it. Not startable, or the wait fails: errLaunch.
Error handoff(const std::string& path, std::span<const std::string> arguments);

// The three hand-off arguments: mode, release digest text, bytes fetched in decimal.
std::vector<std::string> handoffArguments(bool check, std::string_view digestText, std::int64_t received);

// Platform part of the hand-off (player_starter_windows / _posix).
// Starts `path` with `arguments` in `folder` and waits; gives its exit status.
// `passStdio`: the child shares this process's standard output and error (its input
// is the null device); otherwise all three of its streams are the null device.
Result<std::uint32_t> runChild(const std::string& path, std::span<const std::string> arguments,
                               const std::string& folder, bool passStdio);
// Ends the process at once with `status` (all 32 bits on Windows).
[[noreturn]] void exitNow(std::uint32_t status);

}  // namespace orvane
