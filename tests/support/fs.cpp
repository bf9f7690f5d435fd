/*
 * Opens each test's temporary folder as its root, or fails SetUp.
 */
#include "tests/support/fs.h"

namespace orvane::test {

void rootedDirTest::SetUp() {
  auto opened = root::open(dir.path());
  ASSERT_TRUE(opened) << opened.error().code().message();
  r = std::move(*opened);
}

}  // namespace orvane::test
