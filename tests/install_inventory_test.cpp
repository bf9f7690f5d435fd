/*
 * Runs inventory on small real folders in its two modes: the tolerant one accepts files that the
 * game writes and deletes nothing, while remove mode refuses those files but clears away leftover
 * temporary files. Each case builds a release folder of one-byte files and checks both the
 * returned error and what is left on disk. Where both modes run on one folder the tolerant run
 * comes first, because remove mode may change what the other would see.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/install.h"
#include "launcher/player.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::errorOf;

const std::string kF = "client-31-0123456789abcdef";
// The sizes do not match the one-byte files made for them and the digests are empty, yet the
// inventory accepts the folder: it judges names and kinds, not contents. The second path also
// makes data and data/maps expected folders.
const std::vector<entry> kPayload{{"Orvane-Core-windows-386.exe", 4, "", true}, {"data/maps/one.pak", 3, "", false}};

struct inventoryFixture {
  test::tempDir dir;
  // Opened from dir, so it must be declared after it. It is also closed before the temporary
  // folder is removed.
  root r = root::open(dir.path()).value();

  std::string at(std::string_view rel) const { return test::joinPath(dir.path(), rel); }
  // "x/" makes a folder, anything else a file, with the folders on the way.
  void make(std::string_view rel) {
    if (rel.ends_with("/")) {
      test::makeDirs(at(rel.substr(0, rel.size() - 1)));
      return;
    }
    test::makeDirs(std::filesystem::path(at(rel)).parent_path().string());
    test::writeFile(at(rel), "x");
  }
  // Any error from describe counts as absent.
  bool exists(std::string_view rel) const { return static_cast<bool>(r.describe(rel)); }
  // The manifest and signature copies belong to every release folder without being listed in the
  // payload.
  void installed(const std::vector<entry>& payload) {
    make(kF + "/.launcher/installed.json");
    make(kF + "/.launcher/release.sig");
    for (const entry& e : payload) make(kF + "/" + e.Path);
  }
};

TEST(Inventory, judgesEveryEntryByItsMode) {
  const Error ok;
  struct testCase {
    const char* name;
    std::vector<std::string> extra;  // below F
    Error tolerant;
    Error remove;
    std::vector<std::string> removed;  // by remove mode
  };
  // Names the game writes in .launcher must match in exact case, with at most one "second-" in
  // front and an optional ".tmp" behind. The screenshot and chat folders and their file endings
  // match in any case, but only at the top of the release folder. A temporary file is ".part-" and
  // sixteen lower-case hex digits, and only a regular file in an expected folder is removed as
  // one.
  const std::vector<testCase> cases{
      {"only the payload", {}, ok, ok, {}},
      {"extra folder beside payload folders", {"data/extra/"}, errFolder, errFolder, {}},
      {"extra file", {"data/maps/two.pak"}, errFolder, errFolder, {}},
      {"game files in .launcher",
       {".launcher/second-game.log.tmp", ".launcher/ui.json", ".launcher/apply-error.json.tmp",
        ".launcher/second-installation.lock"},
       ok, errFolder, {}},
      {"game file outside .launcher", {"game.log"}, errFolder, errFolder, {}},
      {"game file in other case", {".launcher/Game.log"}, errFolder, errFolder, {}},
      {"game file with two marks", {".launcher/second-second-game.log"}, errFolder, errFolder, {}},
      {"screenshots and chat in any case", {"ScreenShot/a.JPG", "ScreenShot/b.png", "SCREENSHOT/c.Bmp", "Chat/x.TXT"},
       ok, errFolder, {}},
      {"empty tolerated folders", {"screenshot/", "chat/"}, ok, errFolder, {}},
      {"other picture kind", {"screenshot/a.gif"}, errFolder, errFolder, {}},
      {"text outside chat", {"screenshot/a.txt"}, errFolder, errFolder, {}},
      {"folder inside screenshot", {"screenshot/sub/"}, errFolder, errFolder, {}},
      {"screenshot as a file", {"screenshot"}, errFolder, errFolder, {}},
      {"tolerated folder deeper down", {"data/chat/"}, errFolder, errFolder, {}},
      {"temporary files",
       {".part-0123456789abcdef", ".launcher/.part-fedcba9876543210", "data/maps/.part-00000000000000ff"},
       errFolder, ok,
       {".part-0123456789abcdef", ".launcher/.part-fedcba9876543210", "data/maps/.part-00000000000000ff"}},
      {"temporary name in upper case", {".part-0123456789ABCDEF"}, errFolder, errFolder, {}},
      {"temporary name with fifteen digits", {".part-0123456789abcde"}, errFolder, errFolder, {}},
      {"temporary folder", {".part-0123456789abcdef/"}, errFolder, errFolder, {}},
      {"temporary file in an unexpected folder", {"junk/.part-0123456789abcdef"}, errFolder, errFolder, {}},
      // Names in byte order: ".part-..." < "Junk" < "Orvane-..." < "data".
      {"the walk stops at the first refusal",
       {".part-0123456789abcdef", "Junk", "data/maps/.part-00000000000000ff"}, errFolder, errFolder,
       {".part-0123456789abcdef"}},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    inventoryFixture fx;
    fx.installed(kPayload);
    for (const std::string& e : c.extra) fx.make(kF + "/" + e);

    EXPECT_EQ(inventory(fx.r, kF, kPayload, false), c.tolerant);
    for (const std::string& e : c.extra) {
      const std::string rel = kF + "/" + (e.ends_with("/") ? e.substr(0, e.size() - 1) : e);
      // Holds for refused entries as well: an errFolder in this mode must leave the folder as it
      // was.
      EXPECT_TRUE(fx.exists(rel)) << "tolerant mode removed " << e;
    }
    EXPECT_EQ(inventory(fx.r, kF, kPayload, true), c.remove);
    for (const std::string& e : c.extra) {
      const std::string rel = kF + "/" + (e.ends_with("/") ? e.substr(0, e.size() - 1) : e);
      // An error does not mean that nothing was removed. In the last case the temporary file
      // before "Junk" is gone and the one after it stays.
      const bool gone = std::find(c.removed.begin(), c.removed.end(), e) != c.removed.end();
      EXPECT_EQ(fx.exists(rel), !gone) << e;
    }
  }
}

// One folder grows through three states: bare, then with the two copies in .launcher, then with a
// data folder, which is unexpected because no payload path leads through it.
TEST(Inventory, emptyPayloadAndEmptyFolder) {
  for (bool remove : {false, true}) {
    inventoryFixture fx;
    fx.make(kF + "/");
    EXPECT_FALSE(inventory(fx.r, kF, {}, remove)) << "empty folder";
    fx.installed({});
    EXPECT_FALSE(inventory(fx.r, kF, {}, remove));
    fx.make(kF + "/data/");
    EXPECT_EQ(inventory(fx.r, kF, {}, remove), errFolder);
  }
}

TEST(Inventory, aMissingFolderIsThePlatformsError) {
  inventoryFixture fx;
  // An absent folder is told apart from a refused one, so a caller can test for it with notExist.
  for (bool remove : {false, true}) EXPECT_TRUE(notExist(inventory(fx.r, kF, kPayload, remove)));
}

TEST(Inventory, aFolderThatLeavesTheRootIsRefused) {
  inventoryFixture fx;
  fx.installed(kPayload);
  // The list has absolute paths, a step upwards, the empty name and a path with an empty part.
  // Each is refused as a name, whatever is on disk.
  for (const char* folder : {"/", "/tmp", "../x", "", "a//b"}) {
    for (bool remove : {false, true}) EXPECT_EQ(inventory(fx.r, folder, kPayload, remove), errOutsideRoot) << folder;
  }
}

TEST(Inventory, linksAndOddEntriesAreRefusedEvenAtExpectedPaths) {
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "remove" : "tolerant");
    {
      inventoryFixture fx;
      fx.installed({});
      fx.make("elsewhere/");
      // The real .launcher is moved away and linked back, so its contents are right and the link
      // itself is what must be refused.
      ASSERT_FALSE(fx.r.rename(kF + "/.launcher", "elsewhere/.launcher"));
      const auto link = test::makeLink(fx.at("elsewhere/.launcher"), fx.at(kF + "/.launcher"), true);
      // The first link decides for the whole test. Later ones are asserted, because links are
      // known to work by then.
      if (!link) GTEST_SKIP() << test::kNoLinks;
      EXPECT_EQ(inventory(fx.r, kF, {}, remove), errFolder);
    }
    {
      inventoryFixture fx;
      fx.make("elsewhere/.launcher/");
      const auto link = test::makeLink(fx.at("elsewhere"), fx.at(kF), true);
      ASSERT_TRUE(link);
      EXPECT_EQ(inventory(fx.r, kF, {}, remove), errFolder) << "a link in place of the folder itself";
    }
    {
      inventoryFixture fx;
      fx.installed({});
      fx.make("elsewhere/");
      // As a real folder this name would pass in tolerant mode, so the kind has to be checked
      // along with the name.
      const auto link = test::makeLink(fx.at("elsewhere"), fx.at(kF + "/screenshot"), true);
      ASSERT_TRUE(link);
      EXPECT_EQ(inventory(fx.r, kF, {}, remove), errFolder);
    }
    // A link to a file at each place where a file may stand: a temporary file (never
    // removed as one), a payload file, a file the game writes, a chat or screenshot file.
    for (const char* place : {".launcher/.part-0123456789abcdef", "Orvane-Core-windows-386.exe",
                              "data/maps/one.pak", ".launcher/game.log", "chat/day.txt", "screenshot/a.png"}) {
      SCOPED_TRACE(place);
      inventoryFixture fx;
      fx.installed(kPayload);
      fx.make("target");
      const std::string at = kF + "/" + place;
      // Payload files are already in place and must make way for the link. The other places are
      // still free.
      if (fx.exists(at)) {
        ASSERT_FALSE(fx.r.remove(at));
      }
      // The closing slash makes the parent a folder, which chat and screenshot need, as nothing
      // has made them yet.
      fx.make(std::filesystem::path(at).parent_path().generic_string() + "/");
      const auto link = test::makeLink(fx.at("target"), fx.at(at), false);
      ASSERT_TRUE(link);
      EXPECT_EQ(inventory(fx.r, kF, kPayload, remove), errFolder);
      EXPECT_TRUE(fx.exists("target"));
      EXPECT_TRUE(fx.exists(at)) << "removed";
    }
    {
      inventoryFixture fx;
      fx.installed({});
      ASSERT_FALSE(fx.r.remove(kF + "/.launcher/installed.json"));
      const auto fifo = test::makePipe(fx.at(kF + "/.launcher/installed.json"));
      // No pipe can be made here. This is the last block of the loop, so going on skips nothing
      // else.
      if (!fifo) continue;
      EXPECT_EQ(inventory(fx.r, kF, {}, remove), errFolder);
    }
  }
}

}  // namespace
}  // namespace orvane
