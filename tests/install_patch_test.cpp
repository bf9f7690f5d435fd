// The patch transaction and obtaining files, on real folders against the scripted feed:
// first install, repair, a patch killed and resumed, the space rule, a release published
// meanwhile, adoption, and entries that cannot be trusted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/fs.h"
#include "tests/support/process.h"
#include "tests/support/published_feed.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

// Drives whole runs and reads the result back from disk and from the server's request log. base
// starts as the temporary folder; tests with rows move it to a subfolder for each row, and at,
// engine, run and selection follow it, so that a row starts from a folder of its own while the
// feed and its log are shared.
struct PatchTest : ::testing::Test {
  test::publishedFeed pf;
  test::tempDir dir;
  feed f;
  std::string base;  // the managed folder
  std::vector<test::madeEntry> links;
  // Each keeps a folder from being renamed while it lives. Declared last, these are let go first,
  // then the links, and the temporary folder after both.
  std::vector<test::renameBlock> blocks;

  void SetUp() override {
    ASSERT_TRUE(pf.server.ok());
    f = pf.client();
    base = dir.path();
  }
  std::string at(std::string_view rel) const { return joinPath(base, std::string(rel)); }
  std::unique_ptr<installation> engine() { return test::engineOn(base, f); }

  // changed, then patch when a change is needed.
  Error run(installation& i) {
    // An error from changed is returned as it is. No error at the end can also mean that no patch
    // was needed, so tests that rely on a patch check its effects too.
    auto needed = i.changed();
    if (!needed) return needed.error();
    return *needed ? i.patch() : Error();
  }
  // A new engine for each run, as a restarted program would have.
  Error run() { return run(*engine()); }

  // A position in the request log. Taken before a run and given to payloadSince, it separates that
  // run's requests from earlier ones.
  std::size_t mark() { return test::requestPaths(pf.server).size(); }
  std::vector<std::string> payloadSince(std::size_t from) {
    std::vector<std::string> out;
    const auto all = test::requestPaths(pf.server);
    for (std::size_t k = from; k < all.size(); ++k) {
      // The release and its signature are fetched by every check, so they are left out. What
      // remains are requests for files or blocks.
      if (all[k] != "/release.json" && !all[k].ends_with("/release.sig")) out.push_back(all[k]);
    }
    return out;
  }

  // Every file of the last publish's payload is in `folder` with its content.
  void expectPayload(const std::string& folder) {
    auto r = root::open(base);
    ASSERT_TRUE(r);
    // Compares with the last publish, so it has to be called before another release is published.
    // Files beyond the payload are not looked for here.
    for (const entry& e : pf.last.Files) {
      auto valid = verifyFile(*r, folder + "/" + e.Path, e);
      EXPECT_TRUE(valid && *valid) << folder << "/" << e.Path;
    }
  }
  current selection() {
    auto r = root::open(base);
    auto c = readSelection(*r);
    // A missing or unreadable selection fails the test but still returns an empty one, since a
    // function with a result cannot use the fatal ASSERT macros.
    EXPECT_TRUE(c) << "active.json";
    return c ? *c : current{};
  }
  // The name comes from the manifest's digest alone. A later attempt at the same release thus
  // finds the same folder and its files, and another release gets another folder.
  static std::string staging(const test::signedManifest& s) { return ".incoming-" + digestText(sha256Of(s.body)); }
};

TEST_F(PatchTest, FirstInstallBuildsAndSelectsOneReleaseFolder) {
  // The added file is marked executable, which the mode checks below depend on.
  const test::signedManifest s = pf.publish(30, {{"bin/tool", "tool", true}});
  auto i = engine();
  ASSERT_FALSE(run(*i));
  const current c = selection();
  EXPECT_EQ(c.Release, 30u);
  EXPECT_EQ(c.Digest, digestText(sha256Of(s.body)));
  // "client-30-" is 10 characters and 16 more follow, which makes 26.
  EXPECT_TRUE(c.Folder.starts_with("client-30-") && c.Folder.size() == 26) << c.Folder;
  EXPECT_TRUE(c.ContentDigest.empty());
  // An empty content digest is left out of the file altogether, not written as an empty text.
  EXPECT_EQ(test::readFile(at("active.json")).find("ContentDigest"), std::string::npos);
  EXPECT_EQ(c, i->selected);
  expectPayload(c.Folder);
  EXPECT_EQ(test::readFile(at(c.Folder + "/.launcher/installed.json")), s.body);
  EXPECT_EQ(test::readFile(at(c.Folder + "/.launcher/release.sig")), s.signature);
  // The staging folder became the release folder by a rename, so nothing may be left under its old
  // name.
  EXPECT_FALSE(fs::exists(at(staging(s))));
  EXPECT_EQ(i->downloaded.size(), pf.last.Files.size());
  // With no older copy to draw on, every byte of the payload has to come from the feed, so the two
  // sums must be equal.
  std::int64_t total = 0;
  for (const entry& e : pf.last.Files) total += e.Bytes;
  EXPECT_EQ(i->received, total);
#ifndef _WIN32
  const auto mode = [&](const std::string& rel) {
    // Zeroed first, so that a failed stat gives mode 0 and fails the comparison instead of leaving
    // a chance value.
    struct stat st {};
    ::stat(at(rel).c_str(), &st);
    return st.st_mode & 0777;
  };
  // Everything is for the owner alone: folders and executable files get 0700, other files 0600.
  EXPECT_EQ(mode(c.Folder), 0700u);
  EXPECT_EQ(mode(c.Folder + "/bin"), 0700u);
  EXPECT_EQ(mode(c.Folder + "/.launcher"), 0700u);
  EXPECT_EQ(mode(c.Folder + "/bin/tool"), 0700u);
  EXPECT_EQ(mode(c.Folder + "/data.grf"), 0600u);
  EXPECT_EQ(mode(c.Folder + "/.launcher/release.sig"), 0600u);
#endif
  // Installed and intact: nothing to do.
  auto again = engine();
  auto needed = again->changed();
  ASSERT_TRUE(needed);
  EXPECT_FALSE(*needed);
}

TEST_F(PatchTest, StarterModeFetchesTheCoreLauncherUnderItsPlatformName) {
  pf.publish(30);
  const feed bootstrap = pf.client(true);
  auto i = test::engineOn(base, bootstrap, true);
  ASSERT_FALSE(run(*i));
  // The whole request log is compared here, and the rest of the payload must not appear in it.
  EXPECT_EQ(test::payloadRequests(pf.server), std::vector<std::string>{"/releases/30/files/Orvane-Core-windows-386.exe"});
  EXPECT_EQ(test::readFile(at(i->selected.Folder + "/Orvane-Core-windows-386.exe")),
            pf.contents["Orvane-Core-windows-386.exe"]);
  EXPECT_EQ(i->received, std::ssize(pf.contents["Orvane-Core-windows-386.exe"]));
}

TEST_F(PatchTest, RepairFetchesOnlyTheDamagedFile) {
  pf.publish(30);
  ASSERT_FALSE(run());
  const current before = selection();
  test::writeFile(at(before.Folder + "/data.grf"), "CONTENT OF data.grf");  // same size
  // Taken after the first installation, so that its downloads are not counted as part of the
  // repair.
  const std::size_t from = mark();
  auto i = engine();
  ASSERT_FALSE(run(*i));
  EXPECT_EQ(payloadSince(from), std::vector<std::string>{"/releases/30/files/data.grf"});
  EXPECT_EQ(i->received, std::ssize(pf.contents["data.grf"]));
  EXPECT_EQ(i->downloaded, std::vector<std::string>{"data.grf"});
  const current after = selection();
  // The repair builds a new release folder instead of writing into the one in use, taking the
  // sound files from the old one.
  EXPECT_NE(after.Folder, before.Folder);
  expectPayload(after.Folder);
  EXPECT_TRUE(fs::exists(at(before.Folder + "/data.grf")));  // the old folder stays
}

// A copy on disk is judged by its digest as it is copied to the destination: one that
// differs leaves nothing behind, and the file comes from the next source or the feed.
TEST_F(PatchTest, LocalCopiesAreJudgedAsTheyAreCopied) {
  pf.publish(30);
  ASSERT_FALSE(run());
  const std::string folder = selection().Folder;
  const std::string good = pf.contents["data.grf"];
  std::string other = good;
  // One flipped bit keeps the size, so a wrong copy can be told only by its digest.
  other[0] ^= 1;
  const std::string previous = dir.file("earlier install");
  test::makeDirs(previous);
  struct row {
    const char* name;
    // What data.grf holds in the selected folder and in the earlier installation, the two local
    // sources that are tried in this order before the feed.
    std::optional<std::string> selected, earlier;  // data.grf in each; none: not there
    bool fetched;
  };
  const row rows[] = {
      {"the selected copy is right", good, std::nullopt, false},
      {"the selected copy differs, the earlier one is right", other, good, false},
      {"no selected copy, the earlier one is right", std::nullopt, good, false},
      {"both differ in content", other, other, true},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    // The rows share both folders, so each sets the file or takes it away. Removing a file that is
    // already absent is no error.
    const auto place = [](const std::string& path, const std::optional<std::string>& content) {
      if (content) {
        test::writeFile(path, *content);
      } else {
        fs::remove(test::fsPath(path));
      }
    };
    place(at(folder + "/data.grf"), c.selected);
    place(joinPath(previous, "data.grf"), c.earlier);
    runSetup setup = test::setupOn(base, f);
    // Opened anew for each row because the handle is moved into the engine's setup.
    auto earlier = root::open(previous);
    ASSERT_TRUE(earlier);
    setup.previous = std::move(*earlier);
    installation i(std::move(setup));
    // Asks only that changed ended without an error, not that it found a change: in the first row
    // the installation is intact. It has to run before obtain, as it sets the target.
    ASSERT_TRUE(i.changed());
    ASSERT_TRUE(i.target);
    // Points into the last publish, so nothing may be published while it is in use.
    const auto e = std::ranges::find(pf.last.Files, std::string("data.grf"), &entry::Path);
    ASSERT_NE(e, pf.last.Files.end());
    // Takes away the previous row's result, which could otherwise be found at the destination and
    // pass for a copy made now.
    fs::remove_all(test::fsPath(at("out")));
    const std::size_t from = mark();
    ASSERT_FALSE(i.obtain("out/data.grf", *e));
    EXPECT_EQ(test::readFile(at("out/data.grf")), good);
    EXPECT_EQ(payloadSince(from).size(), c.fetched ? 1u : 0u);
    EXPECT_EQ(i.received, c.fetched ? std::ssize(good) : 0);
    std::vector<std::string> names;
    // The listing would also show a temporary file left by a rejected copy, which reading data.grf
    // alone would not.
    for (const auto& item : fs::directory_iterator(test::fsPath(at("out")))) names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"data.grf"});
  }
}

TEST_F(PatchTest, KilledPatchIsResumedWithoutFetchingStagedFiles) {
  const test::signedManifest s = pf.publish(30);
  // The patch stalls in the body of one file in the middle of the payload.
  const std::string stalled = "granny2.dll";
  pf.server.script("/releases/30/files/" + stalled,
                   {{"bodyBase64", test::base64(pf.contents[stalled])}, {"bodyDelay", 30}});
  // Runs in a process of its own because a kill must end the patch with no destructor or cleanup
  // run, which cannot be had inside the test program. It is given the feed's origin, the 32-byte
  // public key as 64 hex digits and the managed folder.
  auto runner = test::runningProgram::start(
      test::helperPath("patch_runner"), {pf.server.origin(), hexLower(std::span<const std::uint8_t>(
                                                                  reinterpret_cast<const std::uint8_t*>(pf.key.publicKey().data()), 32)),
                                         base});
  ASSERT_TRUE(runner);
  std::string line;
  while (!(line = runner->readLine()).empty()) {
    // The space after the name keeps a longer file name with the same beginning from matching. An
    // empty line ends the loop too, and the assertion after it then fails instead of waiting on.
    if (line.starts_with("progress " + stalled + " ")) break;
  }
  ASSERT_TRUE(line.starts_with("progress " + stalled)) << line;
  runner->kill();
  (void)runner->wait();

  // Files are obtained in payload order, so those listed before the stalled one were complete when
  // the program was killed.
  std::vector<std::string> before;
  for (const entry& e : pf.last.Files) {
    if (e.Path == stalled) break;
    before.push_back(e.Path);
  }
  ASSERT_FALSE(before.empty());
  EXPECT_FALSE(fs::exists(at("active.json")));
  ASSERT_TRUE(fs::is_directory(at(staging(s))));

  // A temporary file whose removal failed stays: an attempt that fails meanwhile (the
  // file's content is wrong) takes it out before adding its own, so failing attempts
  // never pile them up, while the inventory that would remove them never runs.
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(at(staging(s)))) {
      if (e.path().filename().string().starts_with(".part-")) found.push_back(e.path().string());
    }
    return found;
  };
  // Stands for a leftover of an earlier attempt, next to whatever the killed program itself left
  // in the staging folder.
  test::writeFile(at(staging(s) + "/.part-0123456789abcdef"), "left by an earlier attempt");
  // The wrong body has the right length, so the file is fetched in full and fails by its digest.
  pf.server.script("/releases/30/files/" + stalled,
                   {{"bodyBase64", test::base64(std::string(pf.contents[stalled].size(), 'x'))}});
  EXPECT_EQ(run(), errVerify);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  pf.server.script("/releases/30/files/" + stalled, {{"bodyBase64", test::base64(pf.contents[stalled])}});
  const std::size_t from = mark();
  ASSERT_FALSE(run());
  for (const std::string& path : payloadSince(from)) {
    for (const std::string& staged : before) EXPECT_NE(path, "/releases/30/files/" + staged);
  }
  // Without this the loop above would also pass on an empty list. At least the stalled file has to
  // be requested again.
  EXPECT_FALSE(payloadSince(from).empty());
  expectPayload(selection().Folder);
}

TEST_F(PatchTest, FreeSpaceMustHoldThePlanTheLargestBlockedFileAndTheReserve) {
  // Larger than one block, so this file is fetched by blocks, which take up room in the store
  // besides the staged file.
  const std::string big = test::repeated("big", 256) + test::pattern("tail");  // 16 MiB + 64 KiB, two blocks
  pf.publish(30, {}, {{"big.bin", big}});
  // The sum is a reserve of 16 MiB, the largest blocked file once more, and then the whole plan,
  // which includes that file. For big.bin alone this is 48 MiB + 128 KiB; the small files come on
  // top.
  std::uint64_t need = 16'777'216 + big.size();
  for (const entry& e : pf.last.Files) need += static_cast<std::uint64_t>(e.Bytes);
  std::string asked;
  // One byte too few, then exactly enough. The refused run has to come first: it installs nothing,
  // so the second still has the full plan ahead of it.
  for (const std::uint64_t available : {need - 1, need}) {
    SCOPED_TRACE(available);
    runSetup setup = test::setupOn(base, f);
    setup.free = [&](const std::string& path) -> Result<std::uint64_t> {
      asked = path;
      return available;
    };
    auto i = std::make_unique<installation>(std::move(setup));
    const std::size_t from = mark();
    const Error err = run(*i);
    if (available < need) {
      EXPECT_EQ(err, errNoSpace);
      // The space is judged before the first payload request, so a refusal costs no download.
      EXPECT_TRUE(payloadSince(from).empty());
    } else {
      EXPECT_FALSE(err);
      expectPayload(selection().Folder);
    }
    // The space has to be asked for the managed folder itself, as another path may lie on another
    // volume.
    EXPECT_EQ(asked, i->root.name());
  }
}

TEST_F(PatchTest, ReleasePublishedMeanwhileLeavesTheCompleteStagingFolder) {
  const test::signedManifest s = pf.publish(30);
  auto i = engine();
  // Settles release 30 as this engine's target before the feed moves on to 31.
  auto needed = i->changed();
  ASSERT_TRUE(needed && *needed);
  const auto contents30 = pf.contents;
  // Copied because the next publish replaces pf.last.
  const manifest m30 = pf.last;
  pf.publish(31);
  // The patch completes its files and then finds that the feed offers another release. It selects
  // nothing but keeps the work.
  EXPECT_EQ(i->patch(), errNewVersion);
  EXPECT_FALSE(fs::exists(at("active.json")));
  auto r = root::open(base);
  for (const entry& e : m30.Files) {
    auto valid = verifyFile(*r, staging(s) + "/" + e.Path, e);
    EXPECT_TRUE(valid && *valid) << e.Path;
  }
  // Offered again, release 30 is finished from its staging folder without a download.
  pf.publish(30);
  const std::size_t from = mark();
  ASSERT_FALSE(run());
  EXPECT_TRUE(payloadSince(from).empty());
  EXPECT_EQ(selection().Release, 30u);
}

TEST_F(PatchTest, NewerReleaseWithTheSameFilesIsAdoptedWithoutDownload) {
  const test::signedManifest s30 = pf.publish(30);
  ASSERT_FALSE(run());
  const current before = selection();
  // Only the notice differs, so the manifest has a new digest while the list of files stays the
  // same.
  const test::signedManifest s31 = pf.publish(31, {}, {}, "another notice");
  const std::size_t from = mark();
  ASSERT_FALSE(run());
  EXPECT_TRUE(payloadSince(from).empty());
  const current after = selection();
  EXPECT_EQ(after.Release, 31u);
  EXPECT_EQ(after.Digest, digestText(sha256Of(s31.body)));
  EXPECT_EQ(after.Folder, before.Folder);
  // The folder still holds the manifest copy of release 30, so the selection names that digest
  // beside the one of release 31. A later check needs it to verify the folder by the copy that is
  // really there.
  EXPECT_EQ(after.ContentDigest, digestText(sha256Of(s30.body)));
  EXPECT_FALSE(fs::exists(at(staging(s31))));
  // The adopted folder is in force as it stands.
  auto i = engine();
  auto needed = i->changed();
  ASSERT_TRUE(needed);
  EXPECT_FALSE(*needed);
}

TEST_F(PatchTest, EntriesThatCannotBeTrustedStopThePatchBeforeAnyDownload) {
  struct row {
    const char* name;
    // Gets the name of release 31's staging folder and that of the installed release 30. False
    // skips the row where links cannot be made.
    std::function<bool(PatchTest&, const std::string& staging, const std::string& folder)> setup;
  };
  const std::vector<row> rows = {
      {"staging folder is a link",
       [](PatchTest& t, const std::string& staging, const std::string&) {
         test::makeDirs(t.at("elsewhere"));
         auto made = test::makeLink(t.at("elsewhere"), t.at(staging), true);
         if (made) t.links.push_back(std::move(*made));
         return made.has_value();
       }},
      {"a folder at a staged file's path",
       [](PatchTest& t, const std::string& staging, const std::string&) {
         // Launcher.exe is the file that differs in release 31. A folder at its staged path must
         // stop the patch and not be replaced.
         test::makeDirs(t.at(staging + "/Launcher.exe"));
         return true;
       }},
      {"the old copy is a link",
       [](PatchTest& t, const std::string&, const std::string& folder) {
         fs::remove(t.at(folder + "/Launcher.exe"));
         // The link leads to a real file inside the same folder. It is refused for being a link,
         // not for where it leads.
         auto made = test::makeLink(t.at(folder + "/Setup.exe"), t.at(folder + "/Launcher.exe"), false);
         if (made) t.links.push_back(std::move(*made));
         return made.has_value();
       }},
  };
  int k = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    links.clear();
    // Every row has its own managed folder, row-0, row-1 and so on, so a refused entry cannot
    // disturb the next row.
    base = joinPath(dir.path(), "row-" + std::to_string(k++));
    test::makeDirs(base);
    pf.publish(30);
    ASSERT_FALSE(run());
    const std::string folder = selection().Folder;
    // Published after the installation, so a patch is needed and the prepared entry lies in its
    // way.
    const test::signedManifest s = pf.publish(31, {{"Launcher.exe", "a new launcher"}});
    if (!r.setup(*this, staging(s), folder)) continue;
    const std::size_t from = mark();
    EXPECT_EQ(run(), errFolder);
    EXPECT_TRUE(payloadSince(from).empty());
    // The refused run must leave release 30 selected.
    EXPECT_EQ(selection().Folder, folder);
  }
}

// A patch that ended between the staging folder's rename and activate leaves a release
// folder of the target that nothing selects. The next patch selects it under a fresh
// name when it verifies as the folder in force would, and fetches nothing; otherwise
// (also when it cannot be renamed) it leaves it alone and patches as ever.
TEST_F(PatchTest, AnUnselectedFolderOfTheTargetIsSelectedWhenItVerifies) {
  struct row {
    const char* name;
    std::function<bool(PatchTest&, const std::string& folder)> damage;
    // True when the folder is to be selected without a download, false when the patch has to build
    // another one beside it.
    bool reused;
  };
  const std::vector<row> rows = {
      {"intact", [](PatchTest&, const std::string&) { return true; }, true},
      {"a payload file changed",
       [](PatchTest& t, const std::string& folder) {
         // As long as the published text and different in the last letter only, so the size cannot
         // give it away.
         test::writeFile(t.at(folder + "/Launcher.exe"), "a new launcheR");
         return true;
       },
       false},
      {"its signature copy missing",
       [](PatchTest& t, const std::string& folder) { return fs::remove(t.at(folder + "/.launcher/release.sig")); },
       false},
      {"a file the release does not have",
       [](PatchTest& t, const std::string& folder) {
         test::writeFile(t.at(folder + "/extra.dll"), "extra");
         return true;
       },
       false},
      {"a link in its place",
       [](PatchTest& t, const std::string& folder) {
         // Through the link every file would still verify, so the folder can be refused only
         // because its own entry is a link.
         fs::rename(t.at(folder), t.at("elsewhere"));
         auto made = test::makeLink(t.at("elsewhere"), t.at(folder), true);
         if (made) t.links.push_back(std::move(*made));
         return made.has_value();
       },
       false},
      {"sound, but it cannot be renamed",
       [](PatchTest& t, const std::string& folder) {
         auto held = test::blockRename(t.at(folder));
         if (!held) {
           std::cerr << "skipped: no folder could be kept from a rename here\n";
           return false;
         }
         // Kept in the fixture so that the hold outlasts this function and is still in force
         // during the run.
         t.blocks.push_back(std::move(*held));
         return true;
       },
       false},
  };
  int k = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Lets go of what the previous row held before the next one begins.
    blocks.clear();
    links.clear();
    base = joinPath(dir.path(), "window-" + std::to_string(k++));
    test::makeDirs(base);
    pf.publish(30);
    ASSERT_FALSE(run());
    // The raw text of the selection, kept so that it can be put back exactly.
    const std::string selected30 = test::readFile(at("active.json"));
    const std::string old = selection().Folder;
    pf.publish(31, {{"Launcher.exe", "a new launcher"}});
    ASSERT_FALSE(run());
    const std::string built = selection().Folder;
    // With the old selection back, the disk looks as if the patch had ended just before activate:
    // the folder of release 31 is complete, but active.json still names release 30.
    test::writeFile(at("active.json"), selected30);
    if (!r.damage(*this, built)) continue;

    const std::size_t from = mark();
    auto i = engine();
    ASSERT_FALSE(run(*i));
    const current c = selection();
    EXPECT_EQ(c.Release, 31u);
    EXPECT_NE(c.Folder, old);
    // The name is new either way: a reused folder is renamed and a rebuilt one gets its own, so
    // the name alone does not tell the two cases apart.
    EXPECT_NE(c.Folder, built);
    expectPayload(c.Folder);
    if (r.reused) {
      EXPECT_TRUE(payloadSince(from).empty());
      EXPECT_EQ(i->received, 0);
      // The reused folder was moved, not copied, so its earlier name is gone.
      EXPECT_FALSE(fs::exists(at(built)));
    } else {
      // The other files are the same in release 30 and come from the selected folder. Just the
      // changed launcher is fetched, and the rejected folder stays where it was.
      EXPECT_EQ(payloadSince(from), std::vector<std::string>{"/releases/31/files/Launcher.exe"});
      EXPECT_TRUE(fs::exists(at(built)));
    }
    // A rejected folder left beside the selected one must not make the next check ask for a patch
    // again.
    auto again = engine();
    auto needed = again->changed();
    ASSERT_TRUE(needed);
    EXPECT_FALSE(*needed);
  }
  // Releases the last row's folder before teardown removes the tree it stands in.
  blocks.clear();
}

}  // namespace
}  // namespace orvane
