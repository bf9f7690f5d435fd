// Where an error happened: printed for a maintainer, never part of what an error is.
#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/player.h"
#include "platform/context.h"
#include "platform/error.h"

namespace orvane {
namespace {

TEST(ErrorPlace, NeverPartOfIdentityOrThePlayersMessage) {
  const Error full = errnoError(ENOSPC);
  const Error placed = full.at("releases/44/release.sig");
  EXPECT_EQ(placed.where(), "releases/44/release.sig");
  EXPECT_EQ(full.where(), "");
  EXPECT_EQ(placed, full);
  EXPECT_EQ(placed.at("elsewhere"), full);
  EXPECT_EQ(placed.at("elsewhere").where(), "elsewhere");
  EXPECT_TRUE(matches(wrap(errFolder, placed), full));
  EXPECT_TRUE(notExist(errnoError(ENOENT).at("a")));
  EXPECT_EQ(playerError(wrap(errNoSpace, placed)), playerError(errNoSpace));
  EXPECT_EQ(playerError(placed), playerError(full));
  EXPECT_FALSE(Error().at("a"));
  EXPECT_EQ(Error().at("a").where(), "");
}

TEST(ErrorPlace, FullTextLeadsWithItCodesNeverShowIt) {
  const Error cause = errnoError(ENOSPC).at("releases/44/release.sig");
  const std::string causeText = "releases/44/release.sig: " + errnoError(ENOSPC).message() + " (generic:" +
                                std::to_string(ENOSPC) + ")";
  EXPECT_EQ(toString(cause), causeText);
  EXPECT_EQ(toString(cause, errorText::codes), "generic:" + std::to_string(ENOSPC));

  // Each level keeps its own place through wrapping, the outer one too.
  const Error outer = errCanceled.at("https://feed.example/release.json");
  const Error both = wrap(outer, cause);
  EXPECT_EQ(both.where(), outer.where());
  ASSERT_EQ(both.wrapped().size(), 1u);
  EXPECT_EQ(both.wrapped()[0].where(), cause.where());
  const std::string canceled = std::string(errCanceled.code().category().name()) + ":" +
                               std::to_string(errCanceled.code().value());
  EXPECT_EQ(toString(both),
            "https://feed.example/release.json: " + errCanceled.message() + " (" + canceled + ") <- " + causeText);
  EXPECT_EQ(toString(wrap(errFolder, cause)), toString(errFolder) + " <- " + causeText);
  // Placing an error keeps what it wraps.
  const Error again = wrap(errFolder, cause).at("managed");
  ASSERT_EQ(again.wrapped().size(), 1u);
  EXPECT_EQ(toString(again), "managed: " + toString(errFolder) + " <- " + causeText);
}

}  // namespace
}  // namespace orvane
