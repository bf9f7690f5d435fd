// Change detection against a real installed folder and the scripted feed: the decision
// table of `changed`, starter mode, and the checks it shares with the patch.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/published_feed.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

// The first two are the answers of a check that ended well, the others the errors it may end with.
enum class outcome { change, none, folder, newVersion, verify };

// Gives the same words as the overload for Result<bool>. The tests compare the two texts, so a
// wording changed in one place must change in both.
std::string show(outcome o) {
  switch (o) {
    case outcome::change: return "change needed";
    case outcome::none: return "no change";
    case outcome::folder: return "errFolder";
    case outcome::newVersion: return "errNewVersion";
    case outcome::verify: return "errVerify";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator is left out.
  return "?";
}

// An error without a name of its own is shown as category and number, so that an unexpected
// platform error can be read in the failure message instead of passing for a known one.
std::string show(const Result<bool>& r) {
  if (r) return *r ? "change needed" : "no change";
  if (r.error() == errFolder) return "errFolder";
  if (r.error() == errNewVersion) return "errNewVersion";
  if (r.error() == errVerify) return "errVerify";
  return std::string(r.error().code().category().name()) + ":" + std::to_string(r.error().code().value());
}

// A managed folder with release 30 installed by the engine, on a feed that offers it.
struct installed {
  test::publishedFeed pf;
  test::tempDir dir;
  feed f;
  std::string folder;   // the release folder's name
  std::string digest;   // release 30's digest text
  std::vector<test::madeEntry> links;  // removed before the folder

  // The handle is kept in links so that the link lasts as long as the fixture. False means that no
  // link could be made here.
  bool link(const std::string& target, const std::string& at, bool folder) {
    auto made = test::makeLink(target, at, folder);
    if (made) links.push_back(std::move(*made));
    return made.has_value();
  }

  std::string at(std::string_view rel) const { return joinPath(dir.path(), std::string(rel)); }
  std::string inFolder(std::string_view rel) const { return at(folder + "/" + std::string(rel)); }

  // Installs release 30 as a real run does, changed first and then patch on the same engine,
  // because patch works on the target that changed found. It returns a value, so the fatal ASSERT
  // macros cannot be used and the caller has to assert the result.
  bool setUp() {
    if (!pf.server.ok()) return false;
    const test::signedManifest s = pf.publish(30);
    digest = digestText(sha256Of(s.body));
    f = pf.client();
    auto i = test::engineOn(dir.path(), f);
    auto needed = i->changed();
    EXPECT_TRUE(needed && *needed) << show(needed);
    const Error err = i->patch();
    EXPECT_FALSE(err) << err.message();
    folder = i->selected.Folder;
    return !err && !folder.empty();
  }

  // Each check runs on a new engine and so sees just what is on disk and on the feed, with nothing
  // remembered from the installation.
  Result<bool> check(bool starter = false) {
    auto i = test::engineOn(dir.path(), f, starter);
    return i->changed();
  }

  // Writes active.json directly, past the engine, to make selections that a patch would not leave
  // behind.
  void select(const current& c) { test::writeFile(at("active.json"), encodeSelection(c)); }
  current selection() const {
    auto r = root::open(dir.path());
    auto c = readSelection(*r);
    return c ? *c : current{};
  }
};

TEST(Changed, DecisionTable) {
  struct row {
    const char* name;
    std::function<bool(installed&)> setup;  // false: skipped here (no links)
    outcome want;
  };
  // Returns true so that a row can be a single statement. The row that alters data.grf writes 19
  // bytes, the size of the published file, so that only the digest can tell the two apart.
  const auto overwrite = [](installed& s, const char* rel, std::string bytes) {
    test::writeFile(s.inFolder(rel), bytes);
    return true;
  };
  // Release 30 is installed. An offered 29 is refused as errNewVersion, 31 is a change, and 30
  // with another manifest is errVerify, since one number may stand for one manifest only. A
  // missing file or folder is a change that a patch can repair, while a folder where a file
  // belongs, or a file or link in place of the release folder, is errFolder.
  const std::vector<row> rows = {
      {"intact", [](installed&) { return true; }, outcome::none},
      {"no active.json", [](installed& s) { return fs::remove(s.at("active.json")); }, outcome::change},
      {"active.json unreadable", [](installed& s) { test::writeFile(s.at("active.json"), "{"); return true; },
       outcome::folder},
      {"installed release newer than the feed's", [](installed& s) { s.pf.publish(29); return true; },
       outcome::newVersion},
      {"feed's release newer", [](installed& s) { s.pf.publish(31); return true; }, outcome::change},
      {"same number, another manifest", [](installed& s) { s.pf.publish(30, {}, {}, "other"); return true; },
       outcome::verify},
      {"folder removed", [](installed& s) { return fs::remove_all(s.at(s.folder)) > 0; }, outcome::change},
      {"folder replaced by a file",
       [](installed& s) {
         fs::remove_all(s.at(s.folder));
         test::writeFile(s.at(s.folder), "x");
         return true;
       },
       outcome::folder},
      {"folder replaced by a link",
       [](installed& s) {
         // The sound folder is moved and linked back, so every file would verify through the link.
         // Only the check on the kind of the entry itself can refuse it.
         fs::rename(s.at(s.folder), s.at("moved"));
         return s.link(s.at("moved"), s.at(s.folder), true);
       },
       outcome::folder},
      {"unexpected file", [&](installed& s) { return overwrite(s, "extra.txt", "x"); }, outcome::change},
      {"game-written file in .launcher", [&](installed& s) { return overwrite(s, ".launcher/game.log", "x"); },
       outcome::none},
      {"a link inside",
       [](installed& s) { return s.link(s.inFolder("Setup.exe"), s.inFolder("data/other.xml"), false); },
       outcome::change},
      {"payload file altered, same size",
       [&](installed& s) { return overwrite(s, "data.grf", std::string("CONTENT OF data.grf")); }, outcome::change},
      {"payload file missing", [](installed& s) { return fs::remove(s.inFolder("Mss32.dll")); }, outcome::change},
      {"empty folder at a payload path",
       [](installed& s) { return fs::remove(s.inFolder("Mss32.dll")) && fs::create_directory(s.inFolder("Mss32.dll")); },
       outcome::folder},
      {"content digest of another release",
       [](installed& s) {
         current c = s.selection();
         // A content digest names the manifest whose copy the folder holds. This one matches no
         // copy, so the folder cannot be taken as it stands.
         c.ContentDigest = std::string(64, 'a');
         s.select(c);
         return true;
       },
       outcome::change},
      {"content digest of the folder's own manifest",
       [](installed& s) {
         current c = s.selection();
         // Here the content digest equals the digest of the copy in the folder, so it holds and
         // nothing is to be done.
         c.ContentDigest = s.digest;
         s.select(c);
         return true;
       },
       outcome::none},
      {"signature copy missing", [](installed& s) { return fs::remove(s.inFolder(".launcher/release.sig")); },
       outcome::change},
      {"manifest copy altered", [&](installed& s) { return overwrite(s, ".launcher/installed.json", "{}"); },
       outcome::change},
      {"empty folder at the signature copy",
       [](installed& s) {
         // The folder can be made only after the file has left its path, hence the order. A
         // missing signature copy is a change, but a folder in its place is errFolder.
         return fs::remove(s.inFolder(".launcher/release.sig")) &&
                fs::create_directory(s.inFolder(".launcher/release.sig"));
       },
       outcome::folder},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row gets its own feed and installation, so a damaged folder or a newer release does
    // not reach the next row.
    installed s;
    ASSERT_TRUE(s.setUp());
    // The exception goes by the row's name: a row that may fail for want of links must have "link"
    // in it. In other rows a false, such as from removing a file that was not there, is reported.
    if (!r.setup(s)) {
      // Only the link rows depend on the platform making links.
      EXPECT_TRUE(std::string(r.name).find("link") != std::string::npos) << "setup failed";
      continue;
    }
    EXPECT_EQ(show(s.check()), show(r.want));
  }
}

TEST(Changed, ReadsNoFolderWithoutSelectionAndFetchesOnlyTheRelease) {
  installed s;
  ASSERT_TRUE(s.setUp());
  test::feedServer& server = s.pf.server;
  // Requests made by the installation itself are left out by counting from here.
  const std::size_t before = test::requestPaths(server).size();
  EXPECT_EQ(show(s.check()), "no change");
  const std::vector<std::string> paths = test::requestPaths(server);
  EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
            (std::vector<std::string>{"/release.json", "/releases/30/release.sig"}));
}

TEST(Changed, ChannelModeNeedsAChannelFeedWithFiles) {
  installed s;
  ASSERT_TRUE(s.setUp());
  // This feed is the kind that starter mode works on. An engine outside starter mode must refuse
  // it even though the installed folder is intact.
  const feed bootstrap = s.pf.client(true);
  auto i = test::engineOn(s.dir.path(), bootstrap);
  EXPECT_EQ(show(i->changed()), "errVerify");
  ASSERT_TRUE(i->target);  // the release was fetched and verified before the refusal
}

// The three parts run in order on one installation: the first patches the folder down to the
// launcher alone, and the second edits the selection which that patch left.
TEST(Changed, StarterMode) {
  installed s;
  ASSERT_TRUE(s.setUp());
  const feed bootstrap = s.pf.client(true);
  {
    // The folder holds the whole game, not the launcher alone: a change.
    auto i = test::engineOn(s.dir.path(), bootstrap, true);
    EXPECT_EQ(show(i->changed()), "change needed");
    ASSERT_EQ(i->payload.size(), 1u);
    EXPECT_EQ(i->payload[0].Path, "Orvane-Core-windows-386.exe");
    ASSERT_FALSE(i->patch());
    // Asked of a new engine, so the answer comes from the patched folder and not from the state of
    // the engine that patched it.
    EXPECT_EQ(show(test::engineOn(s.dir.path(), bootstrap, true)->changed()), "no change");
  }
  {
    // A content digest never stands in starter mode.
    current c = s.selection();
    // The same digest is accepted outside starter mode, as the decision table shows.
    c.ContentDigest = s.digest;
    s.select(c);
    EXPECT_EQ(show(test::engineOn(s.dir.path(), bootstrap, true)->changed()), "change needed");
  }
  {
    // No core launcher for this platform.
    test::manifestBuilder b = test::manifestBuilder::player(31);
    // The entry is taken out before signing, so the signature holds and errVerify comes from the
    // absent launcher. Release 31 is newer than the installed one, so the version is not the
    // reason either.
    std::erase_if(b.m.Launchers, [](const entry& e) { return e.Path == "Orvane-Core-windows-386.exe"; });
    const test::signedManifest m = b.sign(s.pf.key);
    s.pf.server.script("/release.json", {{"bodyBase64", test::base64(m.body)}});
    s.pf.server.script("/releases/31/release.sig", {{"bodyBase64", test::base64(m.signature)}});
    EXPECT_EQ(show(test::engineOn(s.dir.path(), bootstrap, true)->changed()), "errVerify");
  }
}

// The run is bound to a digest that is not the offered release's, and so ends with errNewVersion
// although the folder is intact.
TEST(Changed, BoundRun) {
  installed s;
  ASSERT_TRUE(s.setUp());
  runSetup setup = test::setupOn(s.dir.path(), s.f);
  setup.bound = std::string(64, 'b');
  installation i(std::move(setup));
  EXPECT_EQ(show(i.changed()), "errNewVersion");
}

TEST(ConfirmTarget, FollowsTheFeed) {
  installed s;
  ASSERT_TRUE(s.setUp());
  auto i = test::engineOn(s.dir.path(), s.f);
  ASSERT_TRUE(i->changed());
  EXPECT_FALSE(i->confirmTarget());
  // The engine still holds release 30 as its target. confirmTarget has to ask the feed again to
  // notice that another one is offered.
  s.pf.publish(31);
  EXPECT_EQ(i->confirmTarget(), errNewVersion);
}

TEST(SameGame, StoredManifestLimitsAndOrder) {
  installed s;
  ASSERT_TRUE(s.setUp());
  auto i = test::engineOn(s.dir.path(), s.f);
  ASSERT_TRUE(i->changed());
  EXPECT_TRUE(i->sameGame(i->selected));

  // The same files in another order are another list.
  std::vector<entry> files = i->target->Files;
  std::swap(files[0], files[1]);
  // The change is made in a copy that only this engine uses. Nothing on disk is touched, so the
  // order of the list is the sole difference from the check that passed above.
  auto reordered = std::make_shared<release>(*i->target);
  reordered->Files = files;
  i->target = reordered;
  EXPECT_FALSE(i->sameGame(i->selected));

  // A signature copy above 64 bytes is not read.
  auto again = test::engineOn(s.dir.path(), s.f);
  ASSERT_TRUE(again->changed());
  const std::string sig = test::readFile(s.inFolder(".launcher/release.sig"));
  // Done after changed, which fills in the target and the selection. The valid signature is still
  // the start of the file, so the extra byte alone must make the comparison fail.
  test::writeFile(s.inFolder(".launcher/release.sig"), sig + "x");
  EXPECT_FALSE(again->sameGame(again->selected));
}

}  // namespace
}  // namespace orvane
