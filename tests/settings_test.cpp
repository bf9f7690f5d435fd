// The build refuses settings that the program would refuse (cmake/settings.cmake, which
// restates the origin rule); this holds the program's own rule to the table that the
// build's restatement is held to (tests/settings_rule_test.cmake).
#include <gtest/gtest.h>

#include "launcher/feed.h"

namespace orvane {
namespace {

TEST(BuildSettings, TheTableOfOriginsIsTheProgramsOwnRule) {
  const struct {
    std::string_view origin;
    bool taken;
  } table[] = {
#include "tests/settings_origins.inc"
  };
  const std::string key(32, 'k');
  for (const auto& [origin, taken] : table) {
    EXPECT_EQ(newFeed(std::string(origin), key, false).has_value(), taken) << origin;
  }
}

}  // namespace
}  // namespace orvane
