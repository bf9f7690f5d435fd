// The CI recipe's script (tools/ci/orvane-feed-release) as a job runs it: each run in a
// fresh folder with the key on standard input, against a local-folder remote; the
// remote then holds a feed the program accepts, and the key is never seen.
#include <gtest/gtest.h>

#include "tests/feed_tool_fixture.h"

namespace orvane {
namespace {

using namespace test::feedtool;
using nlohmann::json;

struct Recipe : RclonePublisher {
  std::string remoteDir = dir.file("remote");
  std::string argvLog = dir.file("tool-argv.log");
  std::string wrapper = dir.file("orvane-feed-logged");
  int runs = 0;

  void SetUp() override {
    RclonePublisher::SetUp();
    // Every command line the script gives the tool, logged.
    test::writeFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + argvLog + "'\nexec '" ORVANE_FEED_TOOL "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_exec, fs::perm_options::add);
  }

  struct job {
    std::uint32_t status = 0;
    std::vector<json> lines;
    std::string out, err, tmp;
  };
  // One job: a fresh temporary folder, the key on standard input.
  job release(std::uint32_t n) {
    job j;
    j.tmp = dir.file("job-" + std::to_string(++runs));
    fs::create_directories(j.tmp);
    scopedEnv tmp("TMPDIR", j.tmp), tool("ORVANE_FEED", wrapper);
    std::vector<std::string> args = publishArgs(n);
    args.erase(args.begin(), args.begin() + 5);  // "publish", --key KEY, --feed DIR: the script's own
    args.insert(args.begin(), {"--remote", remoteDir});
    test::spawnOptions streams;
    streams.stdinPath = key;
    streams.stdoutPath = dir.file("job.out");
    streams.stderrPath = dir.file("job.err");
    j.status = test::runProgram(ORVANE_SOURCE_DIR "/tools/ci/orvane-feed-release", args, streams).value_or(255);
    j.out = test::readFile(streams.stdoutPath);
    j.err = test::readFile(streams.stderrPath);
    j.lines = jsonLines(j.out);
    return j;
  }
  static json summaryOf(const job& j, std::string_view command) {
    for (const json& l : ofType(j.lines, "summary")) {
      if (l["command"] == command) return l;
    }
    return {};
  }
};

TEST_F(Recipe, TwoJobsInFreshFoldersPublishReleasesNAndNPlusOne) {
  const std::string pemBody = test::readFile(key).substr(std::string("-----BEGIN PRIVATE KEY-----\n").size(), 40);

  const job first = release(30);
  ASSERT_EQ(first.status, 0u) << first.err;
  EXPECT_EQ(summaryOf(first, "publish")["release"], 30);
  EXPECT_EQ(ofType(first.lines, "summary").size(), 4u) << first.out;  // publish, check in two modes, upload

  file("launch.json", "changed for 31");
  const job second = release(31);
  ASSERT_EQ(second.status, 0u) << second.err;
  EXPECT_EQ(summaryOf(second, "publish")["against"], 30);
  for (const json& l : ofType(second.lines, "sent")) {
    EXPECT_TRUE(l["path"] == "release.json" || l["path"].get<std::string>().starts_with("releases/31/")) << l;
  }
  for (const std::string mode : {"bootstrap", "player"}) {
    const run deep = tool(dir, {"check", "--deep", "--key", key, "--expect", "31", remoteDir, mode});
    EXPECT_EQ(deep.status, 0u) << mode << ": " << deep.err;
  }

  // The same job again changes nothing; one for a release behind the remote fails and
  // leaves it as it was.
  const snapshot before = snap(remoteDir);
  const job again = release(31);
  ASSERT_EQ(again.status, 0u) << again.err;
  EXPECT_EQ(summaryOf(again, "publish")["unchanged"], true);
  EXPECT_TRUE(summaryOf(again, "upload").is_null()) << again.out;
  const job behind = release(30);
  EXPECT_EQ(behind.status, 1u);
  EXPECT_TRUE(has(behind.err, "release 30 is below the feed's current release 31")) << behind.err;
  EXPECT_EQ(snap(remoteDir), before);

  // The key: on no command line, in no output, in no file the jobs left.
  ASSERT_FALSE(test::readFile(argvLog).empty());
  EXPECT_FALSE(has(test::readFile(argvLog), pemBody));
  for (const job* j : {&first, &second, &again, &behind}) {
    EXPECT_FALSE(has(j->out + j->err, pemBody));
    EXPECT_TRUE(fs::is_empty(j->tmp)) << j->tmp;
  }
}

}  // namespace
}  // namespace orvane
