// The shipped program's crash proof (Linux, strace): the program in check mode, patching
// its core launcher from release 25 to 26 against the local feed, killed, and failed
// with ENOSPC and EIO, at every call that changes the data folder. After each: the
// managed folder holds only sound states, the release in force before still starts
// while it is selected, and the next run installs and starts release 26 without
// fetching what was already verified on disk.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "launcher/player.h"
#include "platform/crypto.h"
#include "platform/pem.h"
#include "platform/text.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/bootstrap_feed.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/fault_injection.h"
#include "tests/support/feed_server.h"
#include "tests/support/managed_check.h"
#include "tests/support/support.h"
#endif

namespace orvane {
namespace {

#ifdef _WIN32
TEST(ProgramCrashProof, KilledAtEveryDiskCall) { GTEST_SKIP() << "the faults are injected with strace, on Linux"; }
#else

namespace fs = std::filesystem;
using test::joinPath;

const std::string kLauncher = "Orvane-Core-windows-386.exe";

using test::programPath;

class ProgramCrash {
 public:
  ProgramCrash() {
    server.emplace(test::listenerKind::trusted, ORVANE_E2E_PORT);
    if (!server->ok()) return;
    older = test::bootstrapRelease(key, 25, core);
    // Trailing bytes leave the stand-in runnable and make it another file.
    newer = test::bootstrapRelease(key, 26, core + "release 26");
    pristine = work.file("pristine");
    test::serveRelease(*server, older);
    const test::injectedRun installed = test::runPlain(program(pristine), work.path());
    if (installed.status != 0 || !fs::exists(report)) {
      ADD_FAILURE() << "installing release 25 failed: " << installed.err;
      return;
    }
    for (const auto& item : fs::directory_iterator(managedOf(pristine))) {
      if (item.path().filename().string().starts_with("client-25-")) olderFolder = item.path().filename().string();
    }
    test::serveRelease(*server, newer);
    check.emplace(image(older), olderFolder, managedOf(pristine), image(newer), std::set<std::string>{});
    ready = true;
  }

  // The program in check mode on the data folder in `appData`.
  test::command program(const std::string& appData) const {
    return {{programPath(), "--check"},
            {"LocalAppData=" + appData, "ORVANE_TEST_REPORT=" + report, "ORVANE_TEST_STATUS=0"}};
  }
  static std::string managedOf(const std::string& appData) {
    return joinPath(joinPath(appData, "Orvane Vask"), "managed-windows-386");
  }
  static test::releaseImage image(const test::servedRelease& r) {
    return test::imageOf(r.number, r.body, r.signature, {{kLauncher, digestText(sha256Of(r.launcher))}});
  }
  void fresh(const std::string& folder) const {
    fs::remove_all(folder);
    fs::copy(pristine, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links);
  }
  // The core launcher ran, given `r`'s digest, in release folder `folder` (any when empty).
  std::vector<std::string> startedFaults(const test::servedRelease& r, const std::string& appData) const {
    if (!fs::exists(report)) return {"the core launcher did not start"};
    const std::string text = test::readFile(report);
    fs::remove(report);
    const std::string arg = "arg=" + hexLower({reinterpret_cast<const std::uint8_t*>(r.digest.data()), r.digest.size()});
    if (text.find(arg + "\n") == std::string::npos) return {"the core launcher of another release started"};
    if (text.find("cwd=" + managedOf(appData) + "/client-" + std::to_string(r.number) + "-") == std::string::npos) {
      return {"the core launcher started outside a release folder of " + std::to_string(r.number)};
    }
    return {};
  }
  // The payload requests since the last call.
  std::vector<std::string> fetched() {
    std::vector<std::string> out;
    const nlohmann::json requests = server->requests(seen);
    seen += requests.size();
    for (const auto& r : requests) {
      const std::string path = r.value("path", "");
      if (path != "/release.json" && !path.ends_with("/release.sig")) out.push_back(path);
    }
    return out;
  }

  test::tempDir work;
  std::optional<test::feedServer> server;
  test::ed25519Signer key = test::ed25519Signer::fromSeed(hexDecode(ORVANE_E2E_SEED).value());
  // The stand-in core launcher (tests/helpers/echo_child) and where it reports.
  std::string core = test::readFile(test::helperPath("echo_child"));
  std::string report = work.file("report.txt");
  test::servedRelease older, newer;
  std::string pristine, olderFolder;
  std::optional<test::managedCheck> check;
  std::size_t seen = 0;
  bool ready = false;
};

// One point; false when the run was not injected.
bool runPoint(ProgramCrash& p, const test::callPoint& at, const std::string& action, test::crashTally& t) {
  std::vector<std::string> broken;
  const auto note = [&](const std::vector<std::string>& found, const std::string& when) {
    for (const std::string& f : found) broken.push_back(when + ": " + f);
  };
  const std::string folder = p.work.file("run");
  const std::string where = action + " at " + at.call + " #" + std::to_string(at.n);
  p.fresh(folder);
  fs::remove(p.report);
  (void)p.fetched();
  const test::injectedRun run = test::runInjected(p.program(folder), folder, at, action, p.work.path());
  if (!run.injected) {
    if (run.status != 0) broken.push_back(where + ": the uninjected run failed: " + run.err);
    note(p.startedFaults(p.newer, folder), where);
    const auto done = p.check->inspect(ProgramCrash::managedOf(folder));
    note(done.faults, where + ", completed");
    if (!done.s.selectsNewer) broken.push_back(where + ": the completed run selects no new release");
    for (std::string& f : broken) t.broken.push_back(std::move(f));
    return false;
  }
  const std::string context = where + " (" + run.call.substr(0, 160) + ")";
  const int err = test::injectedErrno(action);
  const bool cleanup = at.call == "unlinkat" || at.call == "sync_file_range";
  if (err == 0) {
    if (run.status != 128 + 9) broken.push_back(context + ": not killed, status " + std::to_string(run.status));
  } else if (run.diskCall && (run.status != 0 || !cleanup)) {
    // One line on standard error: the disk's own failure passed up, or a folder that
    // cannot be trusted; never a message that sends the player after the network.
    const bool clear = run.status == 1 && run.out.empty() &&
                       (run.err == std::string(kFallbackText) + "\n" || run.err == errFolder.message() + "\n");
    if (!clear) broken.push_back(context + ": not one clear message: status " + std::to_string(run.status) + ", " + run.err);
    ++t.messages[run.err.substr(0, run.err.find('\n'))];
  }
  fs::remove(p.report);
  // Nothing but the managed folder in the data folder.
  for (const std::string& f : {folder, joinPath(folder, "Orvane Vask")}) {
    for (const auto& item : fs::directory_iterator(f)) {
      const std::string name = item.path().filename().string();
      if (name != "Orvane Vask" && name != "managed-windows-386") broken.push_back(context + ": " + name + " in the data folder");
    }
  }
  const auto killed = p.check->inspect(ProgramCrash::managedOf(folder));
  note(killed.faults, context + ", after the fault");
  const auto& before = killed.s;
  ++(run.diskCall ? t.diskPoints[at.call] : t.otherPoints);
  if (before.window) ++t.windowPoints;
  if (!before.staged.empty()) ++t.stagedPoints;
  if (!t.states.insert(killed.state).second) {
    for (std::string& f : broken) t.broken.push_back(std::move(f));
    return true;
  }

  if (before.selectsOlder) {
    // The release in force still starts, as it stands.
    test::serveRelease(*p.server, p.older);
    const test::injectedRun old = test::runPlain(p.program(folder), p.work.path());
    if (old.status != 0) broken.push_back(context + ": release 25 no longer starts: " + old.err);
    note(p.startedFaults(p.older, folder), context + ", release 25 started");
    test::serveRelease(*p.server, p.newer);
  }
  (void)p.fetched();
  const test::injectedRun next = test::runPlain(p.program(folder), p.work.path());
  if (next.status != 0) broken.push_back(context + ": the next run failed: " + next.err);
  note(p.startedFaults(p.newer, folder), context + ", the next run");
  const auto after = p.check->inspect(ProgramCrash::managedOf(folder));
  note(after.faults, context + ", after the next run");
  if (!after.s.selectsNewer) broken.push_back(context + ": the next run selects no new release");
  const std::vector<std::string> got = p.fetched();
  const bool nothingLeft = before.selectsNewer || before.window || before.staged.contains(kLauncher);
  for (const std::string& path : got) {
    if (nothingLeft) broken.push_back(context + ": the next run fetched " + path + " again");
  }
  if (before.window) t.windowFetches.insert(got.begin(), got.end());
  for (std::string& f : broken) t.broken.push_back(std::move(f));
  return true;
}

void prove(const std::string& action) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  ProgramCrash p;
  ASSERT_TRUE(p.ready);
  const std::string probe = p.work.file("probe");
  p.fresh(probe);
  test::crashTally t;
  // One run at a time: the runs share the built-in origin's port and the gate.
  test::forEachPoint(test::diskInvocations(p.program(probe), probe, p.work.path()), 1,
                     [&](unsigned, const test::callPoint& at) { return runPoint(p, at, action, t); });
  t.report("the program in check mode", action);
  for (std::size_t k = 0; k < t.broken.size() && k < 40; ++k) ADD_FAILURE() << t.broken[k];
  EXPECT_GT(t.disk(), 0);
  EXPECT_GT(t.windowPoints, 0);
}

TEST(ProgramCrashProof, KilledAtEveryDiskCall) { prove("signal=SIGKILL"); }
TEST(ProgramCrashProof, DiskFullAtEveryDiskCall) { prove("error=ENOSPC"); }
TEST(ProgramCrashProof, DiskFailingAtEveryDiskCall) { prove("error=EIO"); }

#endif

}  // namespace
}  // namespace orvane
