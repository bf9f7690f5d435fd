// Native starter selection inside the test process, with a gate and slots of the test's
// own names: what it verifies after change detection, what it calls back, what it holds,
// and the path it hands on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/player_starter.h"
#include "launcher/starter.h"
#include "tests/support/bootstrap_feed.h"
#include "tests/support/fs.h"
#include "tests/support/process.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::joinPath;

// Gate and slot names of this test alone (runs and Wine shards overlap on one machine).
std::string uniqueBase() {
  std::random_device random;
  return "OrvaneTest.native." + std::to_string(random()) + std::to_string(random()) + "." +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct SelectNativeTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.ok());
    auto opened = root::open(dir.path());
    ASSERT_TRUE(opened);
    data = std::move(*opened);
    auto made = newFeed(server.origin(), key.publicKey(), false);
    ASSERT_TRUE(made);
    f = std::move(*made);
    f.player = true;
    f.bootstrap = true;
  }

  Result<nativeStarter> select(const noticeSink& notice = {}, const progressSink& report = {}) {
    return selectNativeNamed(base, context::background(), f, data, notice, report);
  }
  // What another process finds of this test's gate and slots.
  std::string probe() {
    auto p = test::runningProgram::start(test::helperPath("slot_holder"), {"probe", base});
    return p ? p->readLine() : "no probe";
  }
  std::string launcherIn(const std::string& folder) const {
    return joinPath(joinPath(joinPath(dir.path(), "managed-windows-386"), folder), launcherName());
  }

  test::tempDir dir;
  root data;
  test::feedServer server;
  test::ed25519Signer key = test::ed25519Signer::generate();
  feed f;
  const std::string base = uniqueBase();
  const std::string core = "core launcher bytes\n";
  static constexpr const char* kAllFree = "gate=free slot1=free slot2=free";
};

TEST_F(SelectNativeTest, InstallsAndHandsBackTheVerifiedLauncher) {
  const auto r = test::bootstrapRelease(key, 25, core);
  test::serveRelease(server, r);
  std::vector<std::string> progress;
  auto chosen = select({}, [&](const std::string& name, std::int64_t done, std::int64_t planned) {
    progress.push_back(name + " " + std::to_string(done) + "/" + std::to_string(planned));
  });
  ASSERT_TRUE(chosen) << playerError(chosen.error());
  const installation& inst = *chosen->install;
  ASSERT_TRUE(inst.target);
  EXPECT_EQ(digestText(inst.target->digest), r.digest);
  EXPECT_EQ(inst.received, static_cast<std::int64_t>(core.size()));
  EXPECT_EQ(chosen->path, launcherIn(inst.selected.Folder));
  EXPECT_EQ(test::readFile(chosen->path), core);
  // The progress callback is the installation's: the download reported its end.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), launcherName() + " 20/20");
  // Nothing is held any more: the managed root is closed, gate and slots are free.
  EXPECT_FALSE(inst.root.isOpen());
  EXPECT_EQ(probe(), kAllFree);
  EXPECT_TRUE(data.isOpen());
}

TEST_F(SelectNativeTest, NoticeOnceAfterDetectionBeforeThePatch) {
  test::serveRelease(server, test::bootstrapRelease(key, 25, core));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<std::string> seen;
    int foldersAtNotice = -1;
    auto chosen = select([&](const std::string& notice) {
      seen.push_back(notice);
      foldersAtNotice = 0;
      for (const auto& e : std::filesystem::directory_iterator(test::fsPath(joinPath(dir.path(), "managed-windows-386")))) {
        foldersAtNotice += e.path().filename().string().starts_with("client-");
      }
    });
    ASSERT_TRUE(chosen) << playerError(chosen.error());
    // A bootstrap release carries no notice text; the call is made all the same.
    EXPECT_EQ(seen, std::vector<std::string>{""});
    EXPECT_EQ(foldersAtNotice, run);  // the first run's patch had not run yet
  }
}

TEST_F(SelectNativeTest, LauncherChangedAfterDetectionIsErrVerify) {
  test::serveRelease(server, test::bootstrapRelease(key, 25, core));
  auto first = select();
  ASSERT_TRUE(first) << playerError(first.error());
  const std::string path = first->path;
  // Change detection of the second run finds it intact; it changes before the last check.
  auto second = select([&](const std::string&) { test::writeFile(path, "core launcher bytez\n"); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), errVerify);
  EXPECT_EQ(probe(), kAllFree);
}

TEST_F(SelectNativeTest, LauncherRemovedBeforeTheStartIsErrLaunch) {
  test::serveRelease(server, test::bootstrapRelease(key, 25, core));
  auto chosen = select();
  ASSERT_TRUE(chosen) << playerError(chosen.error());
  std::filesystem::remove(test::fsPath(chosen->path));
  const auto args = handoffArguments(true, digestText(chosen->install->target->digest), chosen->install->received);
  const Error err = handoff(chosen->path, args);
  EXPECT_TRUE(matches(err, errLaunch));
  EXPECT_EQ(playerError(err), playerError(errLaunch));
}

TEST_F(SelectNativeTest, FileInPlaceOfTheManagedFolderIsErrFolderBeforeTheGate) {
  test::serveRelease(server, test::bootstrapRelease(key, 25, core));
  test::writeFile(joinPath(dir.path(), "managed-windows-386"), "x");
  auto gate = test::runningProgram::start(test::helperPath("slot_holder"), {"gate", base + ".Update"});
  ASSERT_TRUE(gate);
  ASSERT_EQ(gate->readLine(), "held");
  auto chosen = select();
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), errFolder);
  EXPECT_TRUE(server.requests().empty());
}

// A player's feed tests the gate once; another feed waits for it.
TEST_F(SelectNativeTest, WaitsForTheGateOnlyWithoutThePlayerFlag) {
  test::serveRelease(server, test::bootstrapRelease(key, 25, core));
  for (const bool player : {true, false}) {
    SCOPED_TRACE(player);
    f.player = player;
    auto gate = test::runningProgram::start(test::helperPath("slot_holder"), {"gate", base + ".Update"});
    ASSERT_TRUE(gate);
    ASSERT_EQ(gate->readLine(), "held");
    Error got;
    std::thread run([&] {
      auto chosen = select();
      got = chosen ? Error() : chosen.error();
    });
    if (!player) {
      // Let the run reach the gate, then let go of it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      gate->closeInput();
      EXPECT_EQ(gate->readLine(), "released");
    }
    run.join();
    // Without the player flag the bootstrap feed is refused, but only after the gate.
    EXPECT_EQ(got, player ? errUpdating : errVerify);
  }
}

}  // namespace
}  // namespace orvane
