// A publish failed with EIO, and killed, at each of its disk calls (strace): whatever
// release.json then names is whole (check --deep passes), and the next publish of the
// same release succeeds. A failed flush after the rename that commits is reported as
// what it is, with a status of its own, and removes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "tests/feed_tool_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/trace.h"

namespace orvane {
namespace {

using namespace test::feedtool;

// Release 30 published; the game changed for 31 (a file changed, one added, none above
// 16 MiB: every disk call of the publish is then on its main thread, where strace counts).
struct KilledPublish : Publisher {
  std::string pristine = dir.file("feed-at-30");
  void SetUp() override {
    Publisher::SetUp();
    ASSERT_EQ(publish(30).status, 0u);
    fs::copy(feedDir, pristine, fs::copy_options::recursive);
    file("data/orvane_local.xml", "changed for 31");
    file("maps/new.map", "added in 31");
  }
  test::command publishTo(const std::string& feed) const {
    std::vector<std::string> args = publishArgs(31);
    *(std::find(args.begin(), args.end(), "--feed") + 1) = feed;
    args.insert(args.begin(), ORVANE_FEED_TOOL);
    return {args, {}};
  }
  void restore(const std::string& feed) const {
    fs::remove_all(feed);
    fs::copy(pristine, feed, fs::copy_options::recursive);
  }
};

TEST_F(KilledPublish, TheCommitOrderIsFilesThenSignatureThenReleaseJson) {
  auto traced = test::traceFileCalls(feedDir, ORVANE_FEED_TOOL, publishArgs(31));
  if (!traced) GTEST_SKIP() << "strace cannot run here";
  ASSERT_EQ(traced->status, 0u);
  const auto at = [&](const std::string& call) {
    return std::find(traced->calls.begin(), traced->calls.end(), call) - traced->calls.begin();
  };
  const auto files = at("rename releases/31/files/maps/.part releases/31/files/maps/new.map");
  const auto signature = at("rename releases/31/.part releases/31/release.sig");
  const auto json = at("rename .part release.json");
  ASSERT_LT(json, std::ssize(traced->calls)) << testing::PrintToString(traced->calls);
  EXPECT_LT(files, signature);
  EXPECT_LT(signature, json);
  // release.json's bytes were complete and flushed before the signature went in.
  const auto jsonFlushed = std::find(traced->calls.begin(), traced->calls.end(), "fsync .part") - traced->calls.begin();
  EXPECT_LT(jsonFlushed, signature) << testing::PrintToString(traced->calls);
}

TEST_F(KilledPublish, EveryDiskCallFailedOrKilledLeavesAWholeFeedAndTheNextPublishRecovers) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace here";
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::string> feeds, works;
  for (unsigned w = 0; w < workers; ++w) {
    feeds.push_back(dir.file("feed-" + std::to_string(w)));
    works.push_back(dir.file("work-" + std::to_string(w)));
    fs::create_directories(works.back());
    restore(feeds.back());
  }
  auto invocations = test::diskInvocations(publishTo(feeds[0]), feeds[0], works[0]);
  ASSERT_FALSE(invocations.empty());
  // The one flush of the file system before the signature.
  invocations["syncfs"] = {};

  std::mutex m;
  std::map<std::string, int> points, outcomes;
  std::vector<std::string> broken;
  for (const std::string action : {"error=EIO", "signal=SIGKILL"}) {
    test::forEachPoint(invocations, workers, [&](unsigned w, const test::callPoint& p) {
      const std::string& feed = feeds[w];
      restore(feed);
      const test::injectedRun r = test::runInjected(publishTo(feed), feed, p, action, works[w]);
      if (!r.injected) return false;
      const std::string json = test::readFile(joinPath(feed, "release.json"));
      const bool committed = json.find("\"Release\":31") != std::string::npos;
      const std::string where = action + " at " + p.call + " #" + std::to_string(p.n) + " (" + r.call + "): ";
      std::vector<std::string> faults;
      // Success is success only with release 31 in place; a status of 3 says it is in place.
      if (r.status != 137 && (r.status == 0 || r.status == 3) != committed) faults.push_back("status " + std::to_string(r.status) + " with 31 " + (committed ? "in place" : "not in place") + ": " + r.err);
      if (r.status != 0 && r.status != 137 && !r.err.starts_with("orvane-feed: ")) faults.push_back("no error line: " + r.err);
      // The cause in the system's words, never the players' message.
      if (r.status != 0 && r.status != 137 && !has(r.err, "Input/output error (generic:5)")) faults.push_back("the cause unsaid: " + r.err);
      const run deep = tool(test::tempDir(), {"check", "--deep", "--key", key, feed, "player"});
      if (deep.status != 0) faults.push_back("check --deep: " + deep.err + deep.out);
      const run again = tool(test::tempDir(), [&] {
        std::vector<std::string> a = publishTo(feed).args;
        a.erase(a.begin());
        return a;
      }());
      if (again.status != 0) faults.push_back("the next publish: " + again.err);
      const run after = tool(test::tempDir(), {"check", "--deep", "--expect", "31", "--key", key, feed, "player"});
      if (after.status != 0 || has(after.out, "leftover") || has(after.out, "unfinished"))
        faults.push_back("after the next publish: " + after.err + after.out);
      const std::lock_guard l(m);
      ++points[action];
      ++outcomes[action + (committed ? ", 31 in place, status " : ", 30 in place, status ") + std::to_string(r.status)];
      for (const std::string& f : faults) broken.push_back(where + f);
      return true;
    });
  }
  for (const auto& [action, n] : points) std::printf("[ crash    ] publish, %s: %d disk points\n", action.c_str(), n);
  for (const auto& [what, n] : outcomes) std::printf("[ crash    ] publish, %s: %d runs\n", what.c_str(), n);
  EXPECT_GT(points["error=EIO"], 20);
  EXPECT_GT(points["signal=SIGKILL"], 20);
  // The flush after the commit failed: release 31 stands, status 3.
  EXPECT_GT(outcomes["error=EIO, 31 in place, status 3"], 0);
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

}  // namespace
}  // namespace orvane
