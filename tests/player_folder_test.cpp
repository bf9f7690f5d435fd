#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/player.h"
#include "launcher/player_folder.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::errorOf;
using test::joinPath;

TEST(PlayerBase, needsAFullPathInLocalAppData) {
  const bool hadAppData = std::filesystem::exists("AppData");
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>("AppData")}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    test::scopedEnv env("LocalAppData", value);
    EXPECT_EQ(errorOf(playerBase()), errFolder);
  }
  EXPECT_EQ(std::filesystem::exists("AppData"), hadAppData) << "nothing is created for a relative path";
}

TEST(PlayerBase, createsTheCacheFolderAndTheDataFolderThenOpensThemAgain) {
  test::tempDir dir;
  const std::string cache = joinPath(joinPath(dir.path(), "profile"), "Local");
  test::scopedEnv env("LocalAppData", cache);
  {
    auto base = playerBase();
    ASSERT_TRUE(base) << errorOf(base).message();
    EXPECT_EQ(base->name(), joinPath(cache, "Orvane Vask"));
    auto f = base->createExclusive("kept", 0600);
    ASSERT_TRUE(f);
    ASSERT_FALSE((*f)->write(std::string_view("kept")));
  }
  EXPECT_TRUE(std::filesystem::is_directory(joinPath(cache, "Orvane Vask")));
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(joinPath(cache, "Orvane Vask")).permissions(), std::filesystem::perms::owner_all);
#endif
  auto again = playerBase();
  ASSERT_TRUE(again);
  auto kept = again->readAll("kept");
  ASSERT_TRUE(kept) << errorOf(kept).message();
  EXPECT_EQ(*kept, "kept");

  // A cache path that ends with a separator is not doubled in the name.
  test::scopedEnv slash("LocalAppData", cache + (cache.find('\\') != std::string::npos ? "\\" : "/"));
  auto slashed = playerBase();
  ASSERT_TRUE(slashed) << errorOf(slashed).message();
  EXPECT_EQ(slashed->name(), joinPath(cache, "Orvane Vask"));
}

// The platform's failure stays behind errFolder for whoever reads the error; the
// player's message is errFolder's all the same.
TEST(PlayerBase, aFailureOfThePlatformIsErrFolderWithItsCause) {
  test::tempDir dir;
  test::writeFile(dir.file("file"), "x");
  test::scopedEnv env("LocalAppData", joinPath(dir.file("file"), "Local"));
  const Error err = errorOf(playerBase());
  EXPECT_EQ(err, errFolder);
  ASSERT_EQ(err.wrapped().size(), 1u) << toString(err);
  EXPECT_NE(err.wrapped()[0].code().category(), catalogueCategory()) << toString(err);
  EXPECT_EQ(playerError(err), playerError(errFolder));
}

TEST(PlayerBase, anEntryOfTheWrongKindInTheFolderPlaceIsLeftAlone) {
  test::tempDir dir;
  test::scopedEnv env("LocalAppData", dir.path());
  test::writeFile(dir.file("Orvane Vask"), "a file");
  EXPECT_EQ(errorOf(playerBase()), errFolder);
  EXPECT_EQ(test::readFile(dir.file("Orvane Vask")), "a file");
  std::filesystem::remove(dir.file("Orvane Vask"));

  test::makeDirs(dir.file("real"));
  const auto link = test::makeLink(dir.file("real"), dir.file("Orvane Vask"), true);
  if (!link) GTEST_SKIP() << test::kNoLinks;
  EXPECT_EQ(errorOf(playerBase()), errFolder);
  auto cache = root::open(dir.path());
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->describe("Orvane Vask").value().link()) << "left as it was";
}

TEST(Subroot, opensAFolderInsideAndLeavesTheParentOpen) {
  test::tempDir dir;
  auto parent = root::open(dir.path());
  ASSERT_TRUE(parent);
  auto managed = subroot(*parent, "managed-windows-386");
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->name(), joinPath(dir.path(), "managed-windows-386"));
  EXPECT_TRUE(parent->isOpen());
  EXPECT_TRUE(subroot(*parent, "managed-windows-386")) << "an existing folder";
  EXPECT_EQ(errorOf(subroot(*parent, "a/b")), errFolder) << "the parent folder is missing";
  EXPECT_EQ(errorOf(subroot(*parent, "..")), errFolder);
}

}  // namespace
}  // namespace orvane
