// File-system helpers of the tests: links and odd entries where the platform lets us
// make them, folders, and readable errors in failure messages.
#pragma once

#include <ostream>
#include <string>

#include "platform/error.h"

namespace orvane {
// Shows an error's category and value (and its text) when an expectation fails.
void PrintTo(const Error& err, std::ostream* os);
}  // namespace orvane

namespace orvane::test {

// The error of a result, or no error when it holds a value.
template <class T>
Error errorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// A symbolic link at `link` (full path) pointing to `target` (as written). False when
// the platform made none: Wine 8's CreateSymbolicLinkW reports success and makes
// nothing, so the result is checked on disk.
bool makeLink(const std::string& target, const std::string& link, bool folder);

// Why link tests are skipped when makeLink fails here.
inline constexpr const char* kNoLinks =
    "this system makes no symbolic links (Wine 8: CreateSymbolicLinkW reports success "
    "and creates nothing, and a Windows program cannot make a Unix link)";

// A named pipe at `path`; false where the platform has none in its file system.
bool makePipe(const std::string& path);

// Makes a folder and its missing parents (full path).
void makeDirs(const std::string& path);

}  // namespace orvane::test
