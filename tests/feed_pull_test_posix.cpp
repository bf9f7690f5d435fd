// orvane-feed pull: a feed folder made from a remote, for a job that keeps none. A
// publish into it and an upload of it give what a kept feed folder gives; its guards
// judge by what the remote holds.
#include <gtest/gtest.h>

#include "tests/feed_tool_fixture.h"

namespace orvane {
namespace {

using namespace test::feedtool;
using nlohmann::json;

// A remote at release 31 that a kept feed folder was uploaded to; 30 and 31 share a
// large file (two block objects), and the game changes for 32.
struct Pulled : RclonePublisher {
  std::string remoteDir = dir.file("remote");

  void SetUp() override {
    RclonePublisher::SetUp();
    file("data.grf", test::repeated("data.grf", 257));
    for (const std::uint32_t n : {30u, 31u}) {
      file("launch.json", std::to_string(n));
      ASSERT_EQ(publish(n).status, 0u);
      const run up = tool(dir, {"upload", "--key-hex", keyHex, feedDir, remoteDir});
      ASSERT_EQ(up.status, 0u) << up.err;
    }
    file("launch.json", "32");
    file("data/new.txt", "added in 32");
  }
  std::string copyOfRemote(const std::string& name) {
    const std::string copy = dir.file(name);
    fs::copy(remoteDir, copy, fs::copy_options::recursive);
    return copy;
  }
  // Publishes 32 into `folder` and uploads it to `remote`: the summary, and the paths sent.
  std::pair<json, std::vector<std::string>> publishAndUpload(const std::string& folder, const std::string& remote) {
    const run published = tool(dir, publishArgs(32, {"--feed", folder, "--json"}));
    EXPECT_EQ(published.status, 0u) << published.err;
    const auto summary = ofType(jsonLines(published.out), "summary");
    EXPECT_EQ(summary.size(), 1u) << published.out;
    const run up = tool(dir, {"upload", "--key-hex", keyHex, folder, remote, "--json"});
    EXPECT_EQ(up.status, 0u) << up.err;
    std::vector<std::string> sent;
    for (const json& j : ofType(jsonLines(up.out), "sent")) sent.push_back(j["path"]);
    return {summary.empty() ? json() : summary[0], sent};
  }
};

TEST_F(Pulled, APublishIntoAPulledFolderGivesWhatAKeptFolderGives) {
  const std::string remotePulled = copyOfRemote("remote-pulled"), remoteAll = copyOfRemote("remote-all");
  const std::string pulled = dir.file("pulled"), pulledAll = dir.file("pulled-all");

  // Through a remote's name and through a plain path alike.
  const run p = tool(dir, {"pull", "--json", "local:" + remotePulled, pulled});
  ASSERT_EQ(p.status, 0u) << p.err;
  std::vector<std::string> paths;
  for (const json& j : ofType(jsonLines(p.out), "pulled")) paths.push_back(j["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"release.json", "releases/30/release.sig", "releases/31/release.sig"}));
  const auto summary = ofType(jsonLines(p.out), "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["current"], 31);
  EXPECT_EQ(summary[0]["folders"], 2);
  // Of what else a remote may hold, nothing comes along.
  put(joinPath(remoteAll, "notes.txt"), "the publisher's");
  const run all = tool(dir, {"pull", "--all", remoteAll, pulledAll});
  ASSERT_EQ(all.status, 0u) << all.err;
  EXPECT_TRUE(has(all.out, "release.json names 31, 2 folders under releases/")) << all.out;
  fs::remove(joinPath(remoteAll, "notes.txt"));
  EXPECT_EQ(contentOf(pulledAll), contentOf(remoteAll));

  const auto [keptSummary, keptSent] = publishAndUpload(feedDir, remoteDir);
  const auto [pulledSummary, pulledSent] = publishAndUpload(pulled, remotePulled);
  const auto [allSummary, allSent] = publishAndUpload(pulledAll, remoteAll);
  const std::string manifest = test::readFile(joinPath(feedDir, "release.json"));
  EXPECT_EQ(test::readFile(joinPath(pulled, "release.json")), manifest);
  EXPECT_EQ(test::readFile(joinPath(pulledAll, "release.json")), manifest);
  EXPECT_EQ(allSummary, keptSummary);
  // Without --all the blocks stay on the remote: the publish counts them as new, and
  // the upload finds them there.
  json expected = keptSummary;
  expected["objects"]["new"]["count"] = 2;
  expected["objects"]["new"]["bytes"] = 257 * test::kPatternBytes;
  expected["objects"]["reused"] = {{"count", 0}, {"bytes", 0}};
  expected["upload"] = pulledSummary["upload"];
  EXPECT_EQ(pulledSummary, expected);
  EXPECT_EQ(keptSummary["objects"]["reused"]["count"], 2);
  EXPECT_EQ(pulledSent, keptSent);
  EXPECT_EQ(allSent, keptSent);
  EXPECT_FALSE(keptSent.empty());
  for (const std::string& path : keptSent) EXPECT_TRUE(path == "release.json" || path.starts_with("releases/32/")) << path;
  const snapshot remote = contentOf(remoteDir);
  EXPECT_EQ(contentOf(remotePulled), remote);
  EXPECT_EQ(contentOf(remoteAll), remote);
  EXPECT_EQ(tool(dir, {"check", "--deep", "--key", key, "--expect", "32", remotePulled, "player"}).status, 0u);
}

TEST_F(Pulled, ThePulledFolderKeepsTheGuards) {
  // A release folder above release.json's number (a release.json put back by hand):
  // caches may hold its files and its signature.
  put(joinPath(remoteDir, "releases/33/files/Setup.exe"), "x");
  put(joinPath(remoteDir, "releases/33/release.sig"), std::string(64, 's'));
  const std::string other = dir.file("other.key");
  ASSERT_EQ(tool(dir, {"keygen", other}).status, 0u);
  struct guardCase {
    std::string name;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<guardCase> cases = {
      {"a number whose folder the remote holds", publishArgs(33), "release 33 is not above releases/33"},
      {"another key", publishArgs(34, {"--key", other}), "the feed's current release 31 was not signed by the key " + other},
  };
  for (const guardCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.file("pulled-" + std::to_string(&c - cases.data()));
    ASSERT_EQ(tool(dir, {"pull", remoteDir, folder}).status, 0u);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--feed", folder});
    const run r = tool(dir, args);
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_TRUE(r.err.starts_with("orvane-feed: " + c.says)) << r.err;
  }
}

TEST_F(Pulled, APullIntoAFolderWithFilesOrOneThatFailsKeepsNothing) {
  // A folder with something in it is left as it was.
  put(dir.file("busy/notes.txt"), "mine");
  const run busy = tool(dir, {"pull", remoteDir, dir.file("busy")});
  EXPECT_EQ(busy.status, 1u);
  EXPECT_TRUE(has(busy.err, "holds files already")) << busy.err;
  EXPECT_EQ(contentOf(dir.file("busy")).size(), 1u);

  // rclone failing while it copies: the new folder goes, an empty one stays empty.
  const std::string wrapper = dir.file("rclone-failing");
  test::writeFile(wrapper, "#!/bin/sh\n[ \"$1\" = copy ] && { echo 'copy refused' >&2; exit 1; }\nexec rclone \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_exec, fs::perm_options::add);
  scopedEnv failing("ORVANE_FEED_RCLONE", wrapper);
  fs::create_directories(dir.file("empty"));
  for (const std::string& folder : {dir.file("new"), dir.file("empty")}) {
    SCOPED_TRACE(folder);
    const bool existed = fs::exists(folder);
    const run r = tool(dir, {"pull", remoteDir, folder});
    EXPECT_EQ(r.status, 1u);
    EXPECT_TRUE(has(r.err, "the pull from " + remoteDir + " failed: rclone ended with status 1: copy refused")) << r.err;
    EXPECT_EQ(fs::exists(folder), existed);
    if (existed) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

TEST_F(RclonePublisher, APullOfARemoteWithNoFeedYetMakesAnEmptyFeedFolder) {
  const std::string folder = dir.file("first");
  const run r = tool(dir, {"pull", dir.file("nothing-yet"), folder});
  ASSERT_EQ(r.status, 0u) << r.err;
  EXPECT_TRUE(has(r.out, "no release.json (a new feed)")) << r.out;
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(tool(dir, publishArgs(25, {"--feed", folder})).status, 0u);
}

}  // namespace
}  // namespace orvane
