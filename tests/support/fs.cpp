#include "tests/support/fs.h"

namespace orvane {

void PrintTo(const Error& err, std::ostream* os) {
  if (!err) {
    *os << "no error";
    return;
  }
  *os << err.code().category().name() << ":" << err.code().value() << " (" << err.message() << ")";
  for (const Error& inner : err.wrapped()) {
    *os << " <- ";
    PrintTo(inner, os);
  }
}

}  // namespace orvane

namespace orvane::test {

void rootedDirTest::SetUp() {
  auto opened = root::open(dir.path());
  ASSERT_TRUE(opened) << opened.error().code().message();
  r = std::move(*opened);
}

}  // namespace orvane::test
