// A program of the graphical subsystem, so that a core launcher that starts it with its
// streams redirected shows no console window; the command line read as UTF-16.
#include <windows.h>

#include "platform/console.h"
#include "tools/update/update.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return orvane::updateCommand(orvane::commandArguments()); }
