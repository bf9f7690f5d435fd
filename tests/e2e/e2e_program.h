// The end-to-end build of the shipped program (its own feed origin, key and object
// names), as the suites of this folder start it.
#pragma once

#include <string>

#include "tests/support/support.h"

namespace orvane::test {

#ifdef _WIN32
inline constexpr const char* kProgram = "Orvane.exe";
#else
inline constexpr const char* kProgram = "orvane";
#endif

// Its full path, beside the test binaries.
inline std::string programPath() { return joinPath(joinPath(programFolder(), "e2e-program"), kProgram); }

}  // namespace orvane::test
