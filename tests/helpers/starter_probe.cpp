// Runs the entry point's pieces inside a process of their own, so that tests can read
// the real exit status and standard streams.
//   starter_probe handoff <program> <args...>   hand off; 70 on errLaunch, 71 on another error
//   starter_probe main <args...>                the command-line rules with a start-up
//                                               sequence that fails with errVerify
//   starter_probe console <args...>             (Windows) the same with its standard output
//                                               and error on the console it was given
//   starter_probe random                        32 random bytes in hex on standard output
// ORVANE_TEST_IGNORE_SIGCHLD set: SIGCHLD is ignored first, as a parent may leave it (POSIX).
#include <array>
#include <csignal>
#include <string>
#include <vector>

#include "launcher/player.h"
#include "launcher/player_starter.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>
#endif

using namespace orvane;

int main(int argc, char** argv) {
  const auto all = test::programArguments(argc, argv);
#ifndef _WIN32
  if (test::getEnv("ORVANE_TEST_IGNORE_SIGCHLD")) std::signal(SIGCHLD, SIG_IGN);
#endif
  if (all.size() >= 3 && all[1] == "handoff") {
    const std::vector<std::string> rest(all.begin() + 3, all.end());
    const Error err = handoff(all[2], rest);
    if (!err) return 0;
    return matches(err, errLaunch) ? 70 : 71;
  }
  if (all.size() >= 2 && (all[1] == "main" || all[1] == "console")) {
#ifdef _WIN32
    if (all[1] == "console") {
      HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
      if (console == INVALID_HANDLE_VALUE) return 72;
      SetStdHandle(STD_OUTPUT_HANDLE, console);
      SetStdHandle(STD_ERROR_HANDLE, console);
    }
#endif
    const std::vector<std::string> rest(all.begin() + 2, all.end());
    return runMain(rest, [](const context&, bool) { return wrap(errVerify, errnoError(5)); });
  }
  if (all.size() == 2 && all[1] == "random") {
    std::array<std::uint8_t, 32> bytes{};
    randomBytes(bytes);
    (void)writeStdout(hexLower(bytes));
    return 0;
  }
  return 64;
}
