// The command orvane-update (tools/update.cpp), called by its per-OS entry point.
#pragma once

#include <span>
#include <string>

namespace orvane {

// Runs the command line `args` (without the program's own name); gives the exit status.
int updateCommand(std::span<const std::string> args);

}  // namespace orvane
