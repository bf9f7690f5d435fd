// The publisher's tool (orvane-feed, Linux only) run as a publisher runs it: a key, a
// release published from a folder, read by the program's feed client over HTTPS and
// installed by the engine; refusals that leave the feed as it was; checks of a feed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "launcher/feed.h"
#include "launcher/starter.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/feed_publisher.h"
#include "tests/support/published_feed.h"
#include "tools/feed/feed_tool.h"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;
using test::Publisher;
using test::run;
using test::snapshot;
using test::put;
using test::snap;
using test::keyHexOf;
using test::serveFolder;
using test::tool;

TEST_F(Publisher, KeygenWritesAPrivateKeyOnceAndPrintsTheBuildSetting) {
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = test::readFile(key);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << pem;
  // The public PEM is printed too, and the setting is exactly its hex.
  const run shown = tool(dir, {"public", key});
  ASSERT_EQ(shown.status, 0u) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("-----BEGIN PUBLIC KEY-----\n")) << shown.out;
  EXPECT_EQ(keyHexOf(shown.out), keyHex);
  EXPECT_EQ(keyHex.size(), 226u);

  // Neither an existing key nor a link standing where the key would go is replaced.
  const run again = tool(dir, {"keygen", key});
  EXPECT_EQ(again.status, 1u);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(test::readFile(key), pem);
  const std::string dangling = dir.file("dangling.key");
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(tool(dir, {"keygen", dangling}).status, 1u);
  EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST_F(Publisher, APublishedFeedIsReadByTheProgramInBothModesAndInstalledByTheEngine) {
  // A large file travels as block objects; an executable keeps its bit.
  const std::string large = test::repeated("data.grf", 257);  // 16 MiB + 64 KiB: two blocks
  file("data.grf", large);
  file("bin/tool 1.sh", "#!/bin/sh\n");
  fs::permissions(joinPath(game, "bin/tool 1.sh"), fs::perms::owner_exec, fs::perm_options::add);
  const run published = publish(30);
  ASSERT_EQ(published.status, 0u) << published.err;
  EXPECT_EQ(published.err, "") << "no progress line when standard error is not a terminal";
  EXPECT_NE(published.out.find("objects   2 new (16842752 bytes), 0 already on the feed"), std::string::npos) << published.out;

  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  serveFolder(pf, feedDir);
  const std::string digest = digestText(sha256Of(test::readFile(joinPath(feedDir, "release.json"))));
  for (const bool bootstrap : {true, false}) {
    auto f = newFeed(pf.server.origin(), publicKey, false, test::quickFeed());
    ASSERT_TRUE(f.has_value());
    f->player = true;
    f->bootstrap = bootstrap;
    auto r = f->current(context::background());
    ASSERT_TRUE(r.has_value()) << (bootstrap ? "bootstrap" : "player") << ": " << r.error().message();
    EXPECT_EQ(digestText(r->digest), digest);

    test::tempDir managed;
    auto i = test::engineOn(managed.path(), *f, bootstrap);
    auto needed = i->changed();
    ASSERT_TRUE(needed.has_value() && *needed);
    const Error err = i->patch();
    ASSERT_FALSE(err) << toString(err) << " after " << testing::PrintToString(test::requestPaths(pf.server));
    const std::string folder = joinPath(managed.path(), i->selected.Folder);
    if (bootstrap) {
      EXPECT_EQ(test::readFile(joinPath(folder, launcherName())), contents[launcherName()]);
      continue;
    }
    for (const entry& e : r->Files) EXPECT_EQ(test::readFile(joinPath(folder, e.Path)), contents[e.Path]) << e.Path;
    struct stat st {};
    ASSERT_EQ(::stat(joinPath(folder, "bin/tool 1.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The large file came block by block, never whole.
    const auto requests = test::payloadRequests(pf.server);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const std::string& p) { return p.starts_with("/objects/"); }), 2);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/releases/30/files/data.grf"), 0);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/releases/30/files/bin/tool%201.sh"), 1);
  }

  // The tool's own check reads the same over HTTPS, deep included.
  const run checked = tool(dir, {"check", "--deep", "--key-hex", keyHex, pf.server.origin(), "player"});
  EXPECT_EQ(checked.status, 0u) << checked.err;
  EXPECT_NE(checked.out.find("release 30 accepted (player rules)"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("0 bad"), std::string::npos) << checked.out;
}

TEST_F(Publisher, AnUnchangedFolderWritesNoNewObject) {
  file("data.grf", test::repeated("data.grf", 300));
  ASSERT_EQ(publish(30).status, 0u);
  const snapshot objects = snap(joinPath(feedDir, "objects"));
  ASSERT_EQ(objects.size(), 2u);

  const run next = publish(31);
  ASSERT_EQ(next.status, 0u) << next.err;
  EXPECT_NE(next.out.find("objects   0 new (0 bytes), 2 already on the feed"), std::string::npos) << next.out;
  EXPECT_EQ(snap(joinPath(feedDir, "objects")), objects);

  // The same release again, its launchers given in another order, is the feed's current
  // one byte for byte: nothing is written.
  const snapshot feed = snap(feedDir);
  const run same = tool(dir, publishArgs(31, {}, true));
  EXPECT_EQ(same.status, 0u) << same.err;
  EXPECT_NE(same.out.find("nothing written"), std::string::npos) << same.out;
  EXPECT_EQ(snap(feedDir), feed);
}

TEST_F(Publisher, WhatTheProgramWouldRefuseIsRefusedAndTheFeedStaysAsItWas) {
  ASSERT_EQ(publish(30).status, 0u);
  const snapshot before = snap(feedDir);
  const std::string gameCopy = dir.file("game-as-published");
  fs::copy(game, gameCopy, fs::copy_options::recursive);

  struct refusal {
    std::string name;
    std::function<void(Publisher&)> change;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<refusal> cases = {
      {"a path the path rule refuses", [](Publisher& p) { p.file("con.txt", "x"); }, {}, "\"con.txt\" is refused by the program's path rule"},
      {"a path ending in a full stop", [](Publisher& p) { p.file("data/readme.", "x"); }, {}, "path rule"},
      {"two paths that differ only in case", [](Publisher& p) { p.file("DATA.GRF", "x"); }, {}, "differs only in case from 'DATA.GRF'"},
      {"a required game file missing",
       [](Publisher& p) { fs::remove(joinPath(p.game, "macos/.support/launch.py")); }, {}, "\"macos/.support/launch.py\""},
      {"a required game file empty", [](Publisher& p) { p.file("ddraw.dll", ""); }, {}, "lacks required files (each must be there, in this case, and not empty): \"ddraw.dll\""},
      {"a launcher above 32 MiB",
       [](Publisher& p) { fs::resize_file(p.launcher("Orvane-Core-windows-amd64.exe"), 33'554'433); }, {}, "is 33554433 bytes"},
      {"a release number below the feed's", nullptr, {"--release", "29"}, "below the feed's current release 30"},
      {"the feed's release number with other content", [](Publisher& p) { p.file("extra.txt", "x"); }, {"--release", "30"},
       "is the feed's current release with other content"},
      {"a link in the source folder",
       [](Publisher& p) { fs::create_symlink("/etc/hostname", joinPath(p.game, "data/link.xml")); }, {}, "is a symbolic link"},
      {"a named pipe in the source folder",
       [](Publisher& p) { ::mkfifo(joinPath(p.game, "pipe").c_str(), 0600); }, {}, "is not a regular file"},
      {"an episode the player rules refuse", nullptr, {"--episode", "episode01"}, "the episode \"episode01\""},
      {"no notice under the player rules", nullptr, {"--notice", ""}, "need a notice"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    fs::copy(gameCopy, game, fs::copy_options::recursive);
    for (const std::string_view name : launcherNames()) put(launcher(std::string(name)), contents[std::string(name)]);
    if (c.change) c.change(*this);
    // Later options win: the case's own release or notice replaces the default.
    std::vector<std::string> args = publishArgs(31);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run r = tool(dir, args);
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snap(feedDir), before);
  }

  // A second publish while one runs (here: while this test holds the feed's lock).
  fs::remove_all(game);
  fs::copy(gameCopy, game, fs::copy_options::recursive);
  auto held = feedtool::lockFolder(feedDir, "test");
  ASSERT_TRUE(held.has_value());
  const run second = publish(31);
  EXPECT_EQ(second.status, 1u);
  EXPECT_NE(second.err.find("another publish or an upload of "), std::string::npos) << second.err;
  EXPECT_EQ(snap(feedDir), before);
}

TEST_F(Publisher, AFailureWhileWritingTakesOutWhatItWrote) {
  ASSERT_EQ(publish(30).status, 0u);
  // The block objects cannot go where a file stands; the payload files were written first.
  file("data.grf", test::repeated("data.grf", 257));
  test::writeFile(joinPath(feedDir, "objects"), "not a folder");
  const snapshot before = snap(feedDir);
  const run r = publish(31);
  EXPECT_EQ(r.status, 1u);
  EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
  EXPECT_EQ(snap(feedDir), before);
}

TEST_F(Publisher, AnInterruptedPublishTakesOutWhatItWrote) {
  ASSERT_EQ(publish(30).status, 0u);
  const snapshot before = snap(feedDir);
  // 256 MiB (sparse, so quick to make and to read): 16 block objects to write.
  fs::resize_file(joinPath(game, "data.grf"), 16 * kBlockSize);
  std::vector<std::string> args = publishArgs(31);
  args.insert(args.begin(), ORVANE_FEED_TOOL);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&streams, 2, dir.file("interrupted.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, ORVANE_FEED_TOOL, &streams, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&streams);

  // Ctrl-C once the first block object is being written.
  const auto writing = [&] {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(feedDir, ec)) {
      if (e.path().filename().string().starts_with(".part-") && e.path().parent_path().filename() == "objects") return true;
    }
    return false;
  };
  int status = 0;
  while (!writing()) {
    if (::waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the publish ended before it was interrupted";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGINT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  EXPECT_NE(test::readFile(dir.file("interrupted.err")).find("interrupted"), std::string::npos);
  EXPECT_EQ(snap(feedDir), before);
}

TEST_F(Publisher, ADeepCheckFindsEveryObjectThatIsMissingOrChanged) {
  file("data.grf", test::repeated("data.grf", 257));
  ASSERT_EQ(publish(30).status, 0u);
  const run good = tool(dir, {"check", "--deep", "--key", key, feedDir, "player"});
  ASSERT_EQ(good.status, 0u) << good.err;
  // 25 whole files, the 2 blocks of data.grf and the 4 launchers.
  EXPECT_NE(good.out.find("31 objects, "), std::string::npos) << good.out;

  fs::remove(joinPath(feedDir, "releases/30/files/Setup.exe"));
  std::string object;
  for (const auto& e : fs::directory_iterator(joinPath(feedDir, "objects"))) object = e.path().string();
  std::string block = test::readFile(object);
  block[1000] ^= 1;
  test::writeFile(object, block);
  const run bad = tool(dir, {"check", "--deep", "--key", key, feedDir, "player"});
  EXPECT_EQ(bad.status, 1u);
  EXPECT_NE(bad.err.find("releases/30/files/Setup.exe: missing"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find(fs::path(object).filename().string() + ": other content"), std::string::npos) << bad.err;
  // Without --deep only the release itself is judged, and it still stands.
  EXPECT_EQ(tool(dir, {"check", "--key-hex", keyHex, feedDir}).status, 0u);

  // One byte changed in release.json: refused, and the signature is named as the reason.
  std::string body = test::readFile(joinPath(feedDir, "release.json"));
  body[body.find("Welcome")] = 'w';
  test::writeFile(joinPath(feedDir, "release.json"), body);
  const run tampered = tool(dir, {"check", "--key-hex", keyHex, feedDir});
  EXPECT_EQ(tampered.status, 1u);
  EXPECT_NE(tampered.err.find("the signature does not verify"), std::string::npos) << tampered.err;
}

TEST_F(Publisher, ALocalChannelReleaseIsJudgedByTheLocalRules) {
  fs::remove_all(game);
  fs::create_directories(game);
  const run r = tool(dir, {"publish", "--key", key, "--feed", feedDir, "--from", game, "--release", "3", "--world",
                           "orvane-local", "--launcher", launcher(launcherName())});
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_EQ(tool(dir, {"check", "--deep", "--key", key, feedDir, "local"}).status, 0u);
  // The program itself never reads a local channel: its bootstrap rules refuse it.
  const run asProgram = tool(dir, {"check", "--key", key, feedDir, "bootstrap"});
  EXPECT_EQ(asProgram.status, 1u);
  EXPECT_NE(asProgram.err.find("the world is \"orvane-local\""), std::string::npos) << asProgram.err;
}

TEST_F(Publisher, LongWorkShowsOneProgressLineOnATerminalOnly) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) here to give the tool a terminal";
  file("data.grf", test::repeated("data.grf", 300));
  // script(1) runs the tool on a terminal and copies to its own output what it shows.
  std::string command = ORVANE_FEED_TOOL;
  for (const std::string& a : publishArgs(30)) command += " '" + a + "'";
  const std::string shown = dir.file("terminal.out");
  test::spawnOptions streams;
  streams.stdoutPath = shown;
  auto status = test::runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, streams);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0u);
  const std::string seen = test::readFile(shown);
  EXPECT_NE(seen.find("\rhashing and writing "), std::string::npos) << seen;
  // Each line is cleared when its work ends; the report follows on a clean line.
  EXPECT_NE(seen.find("\r\x1b[Kpublished release 30"), std::string::npos) << seen;
}

}  // namespace
}  // namespace orvane
