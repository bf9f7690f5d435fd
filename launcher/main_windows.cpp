// The Windows program's entry point: a program of the graphical subsystem (no console
// window) with a Unicode command line.
#include <windows.h>

#include "launcher/player_starter.h"
#include "platform/console.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // An argument that is not valid UTF-16 stays in the count; it equals no option.
  return orvane::runMain(orvane::commandArguments(), orvane::startPatcher);
}
