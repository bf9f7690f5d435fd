// The process's own standard output and standard error. UTF-8 arrives unchanged in a
// file or pipe on both targets; a Windows console is given the same text as UTF-16, so
// that it shows Thai as Thai.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Both return false when the stream is missing or a write fails; callers ignore it.
bool writeStdout(std::string_view bytes);
bool writeStderr(std::string_view bytes);

// Windows: the process's arguments after its own name, read from its UTF-16 command line
// as the C runtime splits it, as UTF-8 (an argument that is not valid UTF-16 is empty).
std::vector<std::string> commandArguments();

}  // namespace orvane
