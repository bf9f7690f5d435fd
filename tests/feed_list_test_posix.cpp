// orvane-feed list and --version: what a feed holds, read alike from a feed folder and
// from an rclone remote (a local folder through rclone), and the versions a CI job reads.
#include <gtest/gtest.h>

#include "tests/feed_tool_fixture.h"

namespace orvane {
namespace {

using namespace test::feedtool;
using nlohmann::json;

// A feed of releases 26, 27 and 100 (numbers past a byte-order listing's first digit),
// 27 with a large file that goes as block objects only; and beside them what a
// publisher may have left under releases/.
struct History : RclonePublisher {
  std::map<std::uint32_t, std::pair<int, std::int64_t>> held;  // files and bytes under files/, by release
  std::string remoteDir = dir.file("remote");

  void SetUp() override {
    RclonePublisher::SetUp();
    for (const std::uint32_t n : {26u, 27u, 100u}) {
      if (n == 27) file("big.dat", test::repeated("big", 257));  // 2 block objects
      if (n == 100) {
        fs::remove(joinPath(game, "big.dat"));
        contents.erase("big.dat");
      }
      const run r = publish(n);
      ASSERT_EQ(r.status, 0u) << r.err;
      auto& [count, bytes] = held[n];
      for (const auto& [path, content] : contents) {
        if (std::ssize(content) > kBlockSize) continue;
        ++count;
        bytes += std::ssize(content);
      }
    }
    // A signature lost, a folder whose name no request of the program spells (a publish
    // still stays above its number), and a stray file.
    fs::remove(joinPath(feedDir, "releases/26/release.sig"));
    fs::create_directories(joinPath(feedDir, "releases/0101"));
    put(joinPath(feedDir, "releases/notes.txt"), "kept by hand");
    // A killed publish's temporary file is not a file of the release.
    put(joinPath(feedDir, "releases/100/files/.part-00112233445566ff"), "partial");
    fs::copy(feedDir, remoteDir, fs::copy_options::recursive);
  }
};

TEST_F(History, ListShowsEachReleaseFromAFolderAndFromARemoteAlike) {
  std::vector<json> seen[2];
  const std::string targets[2] = {feedDir, "local:" + remoteDir};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(targets[k]);
    const run r = tool(dir, {"list", "--json", targets[k]});
    ASSERT_EQ(r.status, 0u) << r.err;
    const auto lines = jsonLines(r.out);
    const auto releases = ofType(lines, "release");
    ASSERT_EQ(releases.size(), 3u) << r.out;
    const std::uint32_t numbers[] = {26, 27, 100};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t n = numbers[i];
      SCOPED_TRACE(n);
      EXPECT_EQ(releases[i]["release"], n);
      EXPECT_EQ(releases[i]["signed"], n != 26);
      EXPECT_EQ(releases[i]["current"], n == 100);
      EXPECT_EQ(releases[i]["files"], held[n].first);
      EXPECT_EQ(releases[i]["bytes"], held[n].second);
    }
    const auto summary = ofType(lines, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["current"], 100);
    EXPECT_EQ(summary[0]["objects"]["count"], 2);
    EXPECT_EQ(summary[0]["objects"]["bytes"], 257 * test::kPatternBytes);
    EXPECT_EQ(summary[0]["others"], json::array({"0101", "notes.txt"}));
    seen[k] = releases;
  }
  EXPECT_EQ(seen[0], seen[1]);

  // The same as a table, the current one marked; the name a publish still counts said.
  const run text = tool(dir, {"list", feedDir});
  ASSERT_EQ(text.status, 0u) << text.err;
  EXPECT_TRUE(text.out.starts_with(fs::path(feedDir).lexically_normal().string() + ": 3 releases, release.json names 100\n"))
      << text.out;
  EXPECT_TRUE(has(text.out, "\n        26      no ")) << text.out;
  EXPECT_TRUE(has(text.out, "\n       100     yes ")) << text.out;
  EXPECT_TRUE(text.out.find("current") > text.out.find("\n       100")) << text.out;
  EXPECT_TRUE(has(text.out, "releases/0101: no release folder, yet a publish stays above 101")) << text.out;

  // The guards read the same walk: 101 is taken, 102 is not.
  EXPECT_EQ(publish(101).status, 1u);
  EXPECT_EQ(publish(102).status, 0u);
}

TEST_F(History, ListOfAFeedThatIsNotThereYet) {
  // An empty remote is where a first release goes; a folder that is not there is a mistake.
  const run remote = tool(dir, {"list", "--json", "local:" + dir.file("nothing-yet")});
  ASSERT_EQ(remote.status, 0u) << remote.err;
  const auto summary = ofType(jsonLines(remote.out), "summary");
  ASSERT_EQ(summary.size(), 1u) << remote.out;
  EXPECT_TRUE(summary[0]["current"].is_null());
  EXPECT_EQ(summary[0]["releases"], 0);

  const run folder = tool(dir, {"list", dir.file("nothing-here")});
  EXPECT_EQ(folder.status, 1u);
  EXPECT_TRUE(folder.err.starts_with("orvane-feed: cannot open the feed folder ")) << folder.err;
}

TEST_F(Publisher, VersionIsTheProjectsAndEverySummaryCarriesIt) {
  const run text = tool(dir, {"--version"});
  ASSERT_EQ(text.status, 0u) << text.err;
  EXPECT_EQ(text.out, "orvane-feed " ORVANE_PROJECT_VERSION "\nthe rules of the program, version " ORVANE_PROJECT_VERSION "\n");
  const run asJson = tool(dir, {"--version", "--json"});
  ASSERT_EQ(asJson.status, 0u) << asJson.err;
  const json expected = {{"tool", ORVANE_PROJECT_VERSION}, {"program", ORVANE_PROJECT_VERSION}};
  EXPECT_EQ(json::parse(asJson.out), json({{"type", "version"}, {"tool", ORVANE_PROJECT_VERSION}, {"program", ORVANE_PROJECT_VERSION}}));
  EXPECT_EQ(tool(dir, {"--version", "extra"}).status, 2u);

  const run published = publish(30, {"--json"});
  ASSERT_EQ(published.status, 0u) << published.err;
  const run checked = tool(dir, {"check", "--json", "--key", key, feedDir});
  ASSERT_EQ(checked.status, 0u) << checked.err;
  const run listed = tool(dir, {"list", "--json", feedDir});
  ASSERT_EQ(listed.status, 0u) << listed.err;
  for (const run* r : {&published, &checked, &listed}) {
    const auto summary = ofType(jsonLines(r->out), "summary");
    ASSERT_EQ(summary.size(), 1u) << r->out;
    EXPECT_EQ(summary[0]["version"], expected) << r->out;
  }
}

}  // namespace
}  // namespace orvane
