// Crash safety of the patch, proven by fault injection (Linux, strace): the engine's
// patch killed at every disk-changing system call, then failed with ENOSPC and with EIO
// at each; after each, the managed folder must hold only sound states, and the next run
// must finish the patch without fetching what was already verified on disk.
//
// The test command runs one representative patch; ORVANE_CRASH_PROOF=full (what
// scripts/crash-proof sets) runs every scenario, or those whose names hold
// ORVANE_CRASH_SCENARIO when it is set.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/install.h"
#include "launcher/player.h"
#include "tests/crash/crash_bench.h"
#include "tests/support/support.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

bool fullMode() { return getEnv("ORVANE_CRASH_PROOF").value_or("") == "full"; }

// The test command proves the patch through orvane-update killed; scripts/crash-proof
// proves it failed with ENOSPC and EIO too.
std::vector<crashScenario> scenarios(const std::string& action) {
  if (!fullMode() && action == "signal=SIGKILL") return {representativePatch(), commandPatch()};
  if (!fullMode()) return {representativePatch()};
  std::vector<crashScenario> all{representativePatch(), commandPatch(), firstInstall(), shiftedBlocks(),
                                 resumedPatch("write", 0.5)};
  const std::string only = getEnv("ORVANE_CRASH_SCENARIO").value_or("");
  std::erase_if(all, [&](const crashScenario& s) { return s.name.find(only) == std::string::npos; });
  return all;
}

// The one message of a failed run: "error <what>" then "message <text>".
std::vector<std::string> messageFaults(const std::string& out, int err) {
  const std::size_t at = out.find("\nmessage ");
  if (!out.starts_with("error ") || at == std::string::npos || !out.ends_with("\n") ||
      out.find('\n', at + 1) != out.size() - 1) {
    return {"not one clear message: " + out};
  }
  const std::string what = out.substr(6, at - 6);
  const std::string text = out.substr(at + 9, out.size() - at - 10);
  // The disk's own failure, passed up unchanged, or a folder the engine cannot trust:
  // never a message that sends the player after the network or the release.
  if (text == errFolder.message()) return {};
  if (text == kFallbackText && what.find("generic:" + std::to_string(err)) != std::string::npos) return {};
  return {"the message for " + what + " is: " + text};
}

// Runs one point on `b` in `folder`; false when the run was not injected (the call is
// made fewer times than `at.n`).
bool runPoint(crashBench& b, const std::string& folder, const callPoint& at, const std::string& action, crashTally& t,
              std::mutex& mu) {
  std::vector<std::string> broken;
  const auto note = [&](const std::vector<std::string>& found, const std::string& when) {
    for (const std::string& f : found) broken.push_back(when + ": " + f);
  };
  const std::string where = b.name() + ", " + action + " at " + at.call + " #" + std::to_string(at.n);
  b.fresh(folder);
  (void)b.fetched();
  injectedRun run = runInjected(b.patch(folder), folder, at, action, b.work());
  run.out = b.outcome(run.out);
  if (!run.injected) {
    if (run.status != 0 || run.out != "done\n") broken.push_back(where + ": the uninjected run failed: " + run.out);
    const managedCheck::verdict done = b.check().inspect(folder);
    note(done.faults, where + ", completed");
    if (!done.s.selectsNewer) broken.push_back(where + ": the completed run selects no new release");
    const std::lock_guard lock(mu);
    for (std::string& f : broken) t.broken.push_back(std::move(f));
    return false;
  }
  const std::string context = where + " (" + run.call.substr(0, 160) + ")";
  const int err = injectedErrno(action);
  // Removals of what is no longer needed, the flush of the block store after them (a
  // block that comes back is verified before any use), and the write-back hint may fail
  // unseen.
  const bool cleanup = at.call == "unlink" || at.call == "unlinkat" || at.call == "sync_file_range" ||
                       (at.call == "fsync" && run.call.find("/" + std::string(kBlockStore) + ">") != std::string::npos);
  if (err == 0) {
    if (run.status != 128 + 9) broken.push_back(context + ": not killed, status " + std::to_string(run.status));
  } else if (run.status == 0) {
    if (run.diskCall && !cleanup) broken.push_back(context + ": the failure was ignored");
  } else if (run.diskCall) {
    note(messageFaults(run.out, err), context);
  }
  const managedCheck::verdict killed = b.check().inspect(folder);
  note(killed.faults, context + ", after the fault");
  const managedCheck::survey& before = killed.s;
  const auto count = [&] {
    ++(run.diskCall ? t.diskPoints[at.call] : t.otherPoints);
    if (const std::size_t m = run.out.find("message "); err != 0 && m != std::string::npos) {
      ++t.messages[run.out.substr(m + 8, run.out.find('\n', m) - m - 8)];
    }
    if (before.window) ++t.windowPoints;
    if (!before.staged.empty()) ++t.stagedPoints;
    if (!before.stored.empty()) ++t.storedPoints;
    for (std::string& f : broken) t.broken.push_back(std::move(f));
  };
  {
    // A state met before leads the next run the same way: it is not run again.
    const std::lock_guard lock(mu);
    if (!t.states.insert(killed.state).second) {
      count();
      return true;
    }
  }
  (void)b.fetched();
  injectedRun next = runPlain(b.patch(folder), b.work());
  next.out = b.outcome(next.out);
  if (next.status != 0 || next.out != "done\n") broken.push_back(context + ": the next run failed: " + next.out);
  const managedCheck::verdict after = b.check().inspect(folder);
  note(after.faults, context + ", after the next run");
  if (!after.s.selectsNewer) broken.push_back(context + ": the next run selects no new release");
  const std::vector<std::string> fetched = b.fetched();
  for (const std::string& p : fetched) {
    // After the selection, and in the window before it, nothing is left to fetch.
    bool again = before.selectsNewer || before.window;
    for (const std::string& path : before.staged) again = again || p == b.fileRequest(path);
    for (const std::string& path : b.unchanged()) again = again || p == b.fileRequest(path);
    for (const std::string& digest : before.stored) again = again || p == crashBench::blockRequest(digest);
    if (again) broken.push_back(context + ": the next run fetched " + p + " again");
  }

  const std::lock_guard lock(mu);
  if (before.window) t.windowFetches.insert(fetched.begin(), fetched.end());
  count();
  return true;
}

// Every invocation of every disk call of the scenario's patch, `action` injected at
// each, on several benches at once.
crashTally enumerate(const crashScenario& s, const std::string& action) {
  crashTally t;
  const tempDir work;
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::unique_ptr<crashBench>> benches;
  for (unsigned w = 0; w < workers; ++w) {
    const std::string folder = work.file("bench-" + std::to_string(w));
    fs::create_directories(folder);
    benches.push_back(std::make_unique<crashBench>(s, folder));
    if (!benches.back()->ready()) return t;
  }
  const std::string probe = work.file("probe");
  benches[0]->fresh(probe);
  std::mutex mu;
  forEachPoint(diskInvocations(benches[0]->patch(probe), probe, benches[0]->work()), workers,
               [&](unsigned w, const callPoint& at) {
                 return runPoint(*benches[w], work.file("run-" + std::to_string(w)), at, action, t, mu);
               });
  return t;
}

void prove(const std::string& action) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  for (const crashScenario& s : scenarios(action)) {
    SCOPED_TRACE(s.name);
    const crashTally t = enumerate(s, action);
    t.report(s.name, action);
    for (std::size_t k = 0; k < t.broken.size() && k < 40; ++k) ADD_FAILURE() << t.broken[k];
    // The enumeration reached the states it is meant to prove.
    EXPECT_GT(t.disk(), 0);
    EXPECT_GT(t.stagedPoints, 0);
    EXPECT_GT(t.windowPoints, 0);
  }
}

TEST(CrashProof, KilledAtEveryDiskCall) { prove("signal=SIGKILL"); }

// A patch that resumes a staging folder first removes the temporary file that the
// killed one left in it. When the flush after that removal fails, the patch must fail:
// the file is gone, so nothing later meets it again, yet a power loss may restore it.
TEST(CrashProof, ResumingReportsAnUnflushedRemovalOfALeftOverFile) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const tempDir work;
  fs::create_directories(work.file("bench"));
  crashBench b(resumedPatch("write", 0.5), work.file("bench"));
  if (!b.ready()) return;
  const std::string folder = work.file("run");
  b.fresh(folder);
  const std::string staging = joinPath(folder, std::string(kStagingPrefix) + b.newer().digest);
  bool leftOver = false;
  for (const auto& item : fs::directory_iterator(staging)) {
    leftOver = leftOver || temporaryName(item.path().filename().string());
  }
  ASSERT_TRUE(leftOver) << "the kill left no temporary file directly in the staging folder";
  // The first flush of the staging folder itself is the one after the removal.
  const int n = invocationWith(b.patch(folder), "fsync", "<" + staging + ">)", b.work());
  ASSERT_GT(n, 0);
  for (const char* action : {"error=ENOSPC", "error=EIO"}) {
    SCOPED_TRACE(action);
    crashTally t;
    std::mutex mu;
    EXPECT_TRUE(runPoint(b, folder, {"fsync", n}, action, t, mu));
    for (const std::string& f : t.broken) ADD_FAILURE() << f;
  }
}
TEST(CrashProof, DiskFullAtEveryDiskCall) { prove("error=ENOSPC"); }
TEST(CrashProof, DiskFailingAtEveryDiskCall) { prove("error=EIO"); }

}  // namespace
}  // namespace orvane::test
