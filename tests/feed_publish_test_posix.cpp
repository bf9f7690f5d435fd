// orvane-feed's command line and publish as a CI job runs it: help, options from the
// environment, a dry run, the summary of what changed, JSON lines, every refused name,
// the leftovers of a killed publish, progress in a log.
#include <gtest/gtest.h>

#include <set>

#include "tests/feed_tool_fixture.h"
#include "tests/support/published_feed.h"

namespace orvane {
namespace {

using namespace test::feedtool;
using nlohmann::json;

TEST_F(Publisher, HelpOfEachCommandIsItsUsageWithStatusZero) {
  struct helpCase {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  std::vector<std::string> publishSays = {"usage: orvane-feed publish", "--world", "--episode", "orvane-local",
                                          "--dry-run", "[$ORVANE_FEED_KEY]"};
  for (const std::string_view required : requiredGameFiles()) publishSays.emplace_back(required);
  const std::vector<helpCase> cases = {
      {{"--help"}, {"orvane-feed publish", "orvane-feed upload FEED REMOTE", "orvane-feed check", "orvane-feed list",
                    "orvane-feed --version"}},
      {{"list", "--help"}, {"usage: orvane-feed list [--json] FEED-or-REMOTE"}},
      {{"help"}, {"orvane-feed keygen KEY"}},
      {{"help", "publish"}, publishSays},
      {{"publish", "--help"}, publishSays},
      {{"publish", "--release", "3", "--help"}, {"usage: orvane-feed publish"}},
      {{"help", "upload"}, {"usage: orvane-feed upload", "release.json", "immutable", "no-cache"}},
      {{"upload", "--help"}, {"usage: orvane-feed upload"}},
      {{"check", "--help"}, {"usage: orvane-feed check", "--deep", "[$ORVANE_FEED_KEY_HEX]"}},
      {{"keygen", "--help"}, {"usage: orvane-feed keygen KEY"}},
  };
  for (const helpCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const run r = tool(dir, c.args);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string& s : c.says) EXPECT_TRUE(has(r.out, s)) << s << " not in:\n" << r.out;
  }
  // A wrong command line still names the problem, with status 2.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"help", "nosuch"}, {"publish", "--nosuch"}, {"nosuch"}}) {
    const run r = tool(dir, args);
    EXPECT_EQ(r.status, 2u) << testing::PrintToString(args);
    EXPECT_TRUE(has(r.err, "orvane-feed: ")) << r.err;
  }
}

TEST_F(Publisher, OptionsComeFromTheEnvironmentAndTheCommandLineWins) {
  const std::string elsewhere = dir.file("other-feed");
  const std::vector<std::string> launchers = [&] {
    std::vector<std::string> out;
    for (const std::string_view name : launcherNames()) out.insert(out.end(), {"--launcher", launcher(std::string(name))});
    return out;
  }();
  {
    scopedEnv k("ORVANE_FEED_KEY", key), d("ORVANE_FEED_DIR", feedDir), f("ORVANE_FEED_FROM", game);
    std::vector<std::string> args = {"publish", "--release", "30", "--notice", "Welcome"};
    args.insert(args.end(), launchers.begin(), launchers.end());
    const run fromEnv = tool(dir, args);
    ASSERT_EQ(fromEnv.status, 0u) << fromEnv.err;
    EXPECT_TRUE(fs::exists(joinPath(feedDir, "releases/30/release.sig")));

    args.insert(args.end(), {"--feed", elsewhere});
    const run overridden = tool(dir, args);
    ASSERT_EQ(overridden.status, 0u) << overridden.err;
    EXPECT_TRUE(fs::exists(joinPath(elsewhere, "release.json")));
    EXPECT_FALSE(fs::exists(joinPath(feedDir, "releases/31")));

    // --json from the environment too; "0" turns it off.
    scopedEnv j("ORVANE_FEED_JSON", "1");
    const run check = tool(dir, {"check", feedDir});
    EXPECT_EQ(check.status, 0u) << check.err;
    EXPECT_EQ(ofType(jsonLines(check.out), "summary").size(), 1u) << check.out;
  }
  // Of a choice (--key or --key-hex), the command line's sets the environment's aside.
  scopedEnv k("ORVANE_FEED_KEY", dir.file("no-such.key"));
  const run check = tool(dir, {"check", "--key-hex", keyHex, feedDir});
  EXPECT_EQ(check.status, 0u) << check.err;
}

// A feed at release 30 and a folder changed for 31: files added, removed and changed,
// among them a large file that goes as two block objects.
struct ChangedRelease : Publisher {
  std::string large;
  void SetUp() override {
    Publisher::SetUp();
    file("data/old.txt", "removed in 31");
    file("data/kept.txt", "kept");
    file("data/changed.txt", "before");
    file("tail.pak", test::repeated("tail", 256));  // exactly 16 MiB: a whole file
    ASSERT_EQ(publish(30).status, 0u);
    fs::remove(joinPath(game, "data/old.txt"));
    contents.erase("data/old.txt");
    file("data/changed.txt", "after!");
    file("data/new.txt", "added in 31");
    fs::remove(joinPath(game, "tail.pak"));
    contents.erase("tail.pak");
    large = test::repeated("head", 256) + "end";  // two new blocks
    file("big.dat", large);
  }
};

TEST_F(ChangedRelease, ADryRunSummarisesTheChangesAndLeavesTheFeedByteForByte) {
  const snapshot before = snap(feedDir);
  const run dry = tool(dir, publishArgs(31, {"--dry-run", "--json"}));
  ASSERT_EQ(dry.status, 0u) << dry.err;
  EXPECT_EQ(snap(feedDir), before);

  const auto lines = jsonLines(dry.out);
  const auto summaries = ofType(lines, "summary");
  ASSERT_EQ(summaries.size(), 1u) << dry.out;
  const json& s = summaries[0];
  EXPECT_EQ(s["release"], 31);
  EXPECT_EQ(s["against"], 30);
  EXPECT_EQ(s["dryRun"], true);
  EXPECT_EQ(s["added"]["paths"], json({"big.dat", "data/new.txt"}));
  EXPECT_EQ(s["added"]["bytes"], std::ssize(large) + 11);
  EXPECT_EQ(s["removed"]["paths"], json({"data/old.txt", "tail.pak"}));
  EXPECT_EQ(s["removed"]["bytes"], 13 + kBlockSize);
  EXPECT_EQ(s["changed"]["paths"], json({"data/changed.txt"}));
  EXPECT_EQ(s["changed"]["bytes"], 6);
  EXPECT_EQ(s["objects"]["new"]["count"], 2);
  EXPECT_EQ(s["objects"]["reused"]["count"], 0);

  // What it would write, in upload order, and the same as the publish then writes.
  const auto would = ofType(lines, "wouldWrite");
  ASSERT_FALSE(would.empty());
  std::int64_t sum = 0;
  for (const json& w : would) sum += w["bytes"].get<std::int64_t>();
  EXPECT_EQ(s["upload"]["bytes"], sum);
  EXPECT_EQ(s["upload"]["count"], std::ssize(would));

  const run real = tool(dir, publishArgs(31, {"--json"}));
  ASSERT_EQ(real.status, 0u) << real.err;
  const auto realLines = jsonLines(real.out);
  const auto written = ofType(realLines, "written");
  ASSERT_EQ(written.size(), would.size());
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i]["path"], would[i]["path"]);
  // Objects first, then the release's folder, release.json last; each one there with its size.
  const auto rank = [](const std::string& p) { return p.starts_with("objects/") ? 0 : p == "release.json" ? 2 : 1; };
  for (std::size_t i = 0; i < written.size(); ++i) {
    const std::string path = written[i]["path"];
    if (i > 0) {
      EXPECT_LE(rank(written[i - 1]["path"]), rank(path)) << path;
    }
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(joinPath(feedDir, path))), written[i]["bytes"].get<std::int64_t>()) << path;
    if (rank(path) == 1) {
      EXPECT_TRUE(path.starts_with("releases/31/")) << path;
    }
  }
  EXPECT_EQ(written.back()["path"], "release.json");
  // Every file that the publish added to the feed is on the list.
  std::set<std::string> listed;
  for (const json& w : written) listed.insert(w["path"]);
  for (const auto& [path, state] : snap(feedDir)) {
    if (state.first == "(folder)") continue;
    const auto old = before.find(path);
    if (old == before.end() || old->second != state) {
      EXPECT_TRUE(listed.contains(path)) << path;
    }
  }

  // The text form says the same for a person.
  const run again = tool(dir, publishArgs(32, {"--dry-run"}));
  ASSERT_EQ(again.status, 0u) << again.err;
  EXPECT_TRUE(has(again.out, "dry run: release 32 would be published")) << again.out;
  EXPECT_TRUE(has(again.out, "against release 31: 0 added (0 bytes), 0 removed (0 bytes), 0 changed (0 bytes)")) << again.out;
  EXPECT_TRUE(has(again.out, "objects   0 new (0 bytes), 2 already on the feed")) << again.out;
}

TEST_F(Publisher, ADryRunOfANewFeedMakesNoFolder) {
  const run dry = tool(dir, publishArgs(30, {"--dry-run"}));
  ASSERT_EQ(dry.status, 0u) << dry.err;
  EXPECT_FALSE(fs::exists(feedDir));
  EXPECT_TRUE(has(dry.out, "the feed's first release: 30 added")) << dry.out;
}

TEST_F(Publisher, EveryRefusedNameIsReportedWithTheRuleItBreaks) {
  ASSERT_EQ(publish(30).status, 0u);
  const snapshot before = snap(feedDir);
  file("Caf\xC3\xA9.dat", "x");
  file("music/trail ", "x");
  file("con.txt", "x");
  file("Data.grf", "x");  // beside the required data.grf
  file("levels/a+b.map", "x");
  const run r = tool(dir, publishArgs(31, {"--json"}));
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(snap(feedDir), before);
  const std::vector<std::string> reasons = {
      "\"Caf\xC3\xA9.dat\": non-ASCII byte 0xC3 at offset 3 in 'Caf\xC3\xA9.dat'",
      "\"music/trail \": trailing space in 'trail '",
      "\"con.txt\": reserved name 'con.txt'",
      "\"data.grf\": differs only in case from 'Data.grf'",
      "\"levels/a+b.map\": character '+' at offset 1 in 'a+b.map' (letters, digits, '_', '.', ' ' and '-' only)",
  };
  EXPECT_TRUE(has(r.err, "orvane-feed: 5 names in ")) << r.err;
  for (const std::string& reason : reasons) EXPECT_TRUE(has(r.err, "\n  " + reason + "\n")) << reason << " not in " << r.err;

  // The same for a script: one error object, its message the text's first line.
  const auto errors = ofType(jsonLines(r.out), "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_EQ("orvane-feed: " + errors[0]["message"].get<std::string>() + "\n", r.err.substr(0, r.err.find('\n') + 1));
  ASSERT_EQ(errors[0]["details"].size(), reasons.size());
  // "é" is valid UTF-8 and arrives as it is.
  EXPECT_EQ(errors[0]["details"][0], reasons[0]);
}

TEST_F(Publisher, LeftoversOfAKilledPublishAreReportedByCheckAndRemovedByTheNextPublish) {
  ASSERT_EQ(publish(30).status, 0u);
  const std::vector<std::string> own = {".part-00112233445566ff", "objects/.part-0123456789abcdef"};
  for (const std::string& p : own) put(joinPath(feedDir, p), std::string(1000, 'x'));
  // Names of other forms are the publisher's own business, and a published release
  // folder holds what its release named, whatever the names.
  const std::vector<std::string> others = {"releases/30/files/data/.part-notours", ".part-0123456789ABCDEF",
                                           "releases/30/files/data/.part-dc7f00112233aabb"};
  for (const std::string& p : others) put(joinPath(feedDir, p), "y");

  const run checked = tool(dir, {"check", "--key", key, feedDir, "player"});
  EXPECT_EQ(checked.status, 0u) << checked.err;
  for (const std::string& p : own) EXPECT_TRUE(has(checked.out, "leftover  " + p + " (1000 bytes)")) << checked.out;
  for (const std::string& p : others) EXPECT_FALSE(has(checked.out, "leftover  " + p)) << checked.out;

  const snapshot before = snap(feedDir);
  const run dry = tool(dir, publishArgs(31, {"--dry-run"}));
  EXPECT_TRUE(has(dry.out, "2 temporary files of an interrupted publish would be removed")) << dry.out;
  EXPECT_EQ(snap(feedDir), before);

  const run next = tool(dir, publishArgs(31, {"--json"}));
  ASSERT_EQ(next.status, 0u) << next.err;
  const auto s = ofType(jsonLines(next.out), "summary");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["leftovers"].size(), 2u);
  for (const std::string& p : own) EXPECT_FALSE(fs::exists(joinPath(feedDir, p))) << p;
  for (const std::string& p : others) EXPECT_TRUE(fs::exists(joinPath(feedDir, p))) << p;
  const run clean = tool(dir, {"check", "--key", key, feedDir, "player"});
  EXPECT_FALSE(has(clean.out, "leftover")) << clean.out;
}

TEST_F(Publisher, ProgressInALogIsPlainLinesAndEachLargeFileSaysSo) {
  // Above 64 MiB; sparse, so quick to make and to read.
  const std::string big = joinPath(game, "movies/intro.bik");
  put(big, "");
  fs::resize_file(big, (64 << 20) + 1);
  const run text = publish(30);
  ASSERT_EQ(text.status, 0u) << text.err;
  EXPECT_FALSE(has(text.err, "\r")) << text.err;
  EXPECT_FALSE(has(text.err, "\x1b")) << text.err;
  EXPECT_TRUE(has(text.err, "hashing and writing ")) << text.err;
  EXPECT_TRUE(has(text.err, "(at movies/intro.bik)\n")) << text.err;
  EXPECT_TRUE(text.err.ends_with("\n"));

  // For a script: progress objects, the last of the phase at its total.
  const run js = tool(dir, publishArgs(31, {"--json"}));
  ASSERT_EQ(js.status, 0u) << js.err;
  EXPECT_EQ(js.err, "");
  const auto progress = ofType(jsonLines(js.out), "progress");
  ASSERT_GE(progress.size(), 2u) << js.out;
  EXPECT_EQ(progress.front()["done"], 0);
  EXPECT_EQ(progress.back()["done"], progress.back()["total"]);
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const json& p) { return p.value("file", "") == "movies/intro.bik"; }));
}

}  // namespace
}  // namespace orvane
