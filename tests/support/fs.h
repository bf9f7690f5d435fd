// File-system helpers of the tests: links and odd entries where the platform lets us
// make them, folders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/error.h"
#include "platform/root.h"
#include "tests/support/support.h"

namespace orvane::test {

// The error of a result, or no error when it holds a value.
template <class T>
Error errorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

// A link or pipe made by the functions below, removed (the entry itself, not a link's
// target) when it goes. Under Wine the Windows calls can remove neither a Unix link to
// a folder nor a Unix pipe, and a recursive removal of the test folder would hang on
// them, so each is removed on its own first.
class madeEntry {
 public:
  explicit madeEntry(std::string path) : path_(std::move(path)) {}
  madeEntry(madeEntry&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  madeEntry(const madeEntry&) = delete;
  madeEntry& operator=(const madeEntry&) = delete;
  madeEntry& operator=(madeEntry&&) = delete;
  ~madeEntry();

 private:
  std::string path_;
};

// A symbolic link at `link` (full path) pointing to `target` (full path); nothing when
// the platform made none. Wine 8's CreateSymbolicLinkW reports success and makes
// nothing, so under Wine the link is made on the Unix side (see fs_windows.cpp).
std::optional<madeEntry> makeLink(const std::string& target, const std::string& link, bool folder);

// Why link tests are skipped when makeLink fails here.
inline constexpr const char* kNoLinks =
    "this system makes no symbolic links here (CreateSymbolicLinkW needs a privilege or "
    "developer mode; under Wine 8 it reports success and creates nothing, and no Unix ln "
    "could be started)";

// A named pipe at `path`; nothing where the platform has none in its file system
// (Windows; under Wine a Unix one is made).
std::optional<madeEntry> makePipe(const std::string& path);

// A folder (full path) kept from being renamed while this lives: on POSIX made immutable
// (needs the privilege and a file system that has the flag), on Windows held open by a
// handle that does not share deletion. Nothing when the platform did neither.
class renameBlock {
 public:
  struct state;
  explicit renameBlock(std::unique_ptr<state> s);
  renameBlock(renameBlock&&) noexcept;
  renameBlock& operator=(renameBlock&&) = delete;
  ~renameBlock();

 private:
  std::unique_ptr<state> s_;
};
std::optional<renameBlock> blockRename(const std::string& folder);

// Makes a folder and its missing parents (full path).
void makeDirs(const std::string& path);

// Renames `from` to `to` (full paths) as another process would, an open folder too
// (under Wine on the Unix side); false when that failed.
bool moveEntry(const std::string& from, const std::string& to);

// A test that works in a temporary folder opened as a root.
struct rootedDirTest : ::testing::Test {
  tempDir dir;
  root r;
  void SetUp() override;
};

}  // namespace orvane::test
