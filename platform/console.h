// The process's own standard output and standard error, written as raw bytes
// (UTF-8 arrives unchanged in a file or pipe on both targets).
#pragma once

#include <string_view>

namespace orvane {

// Both return false when the stream is missing or a write fails; callers ignore it.
bool writeStdout(std::string_view bytes);
bool writeStderr(std::string_view bytes);

}  // namespace orvane
