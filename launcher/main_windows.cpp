// The Windows program's entry point: a program of the graphical subsystem (no console
// window) with a Unicode command line.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "launcher/player_starter.h"
#include "platform/text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // An argument that is not valid UTF-16 stays in the count; it equals no option.
    for (int i = 1; i < count; ++i) args.push_back(orvane::fromWide(wide[i]).value_or(std::string()));
    LocalFree(wide);
  }
  return orvane::runMain(args, orvane::startPatcher);
}
