// Twenty copies of the shipped program started at the same moment on one data folder,
// round after round: a new release (exactly one copy patches), then the same release
// again (nothing to patch). The stand-in core launcher (tests/helpers/crowd_core) holds
// a play slot while it runs, as a game window does, and logs its start and end: at no
// moment may more than two run. Every copy either starts its core launcher or ends with
// the one message the gate decides. Under Wine all copies share one prefix, so they see
// each other's named objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/pem.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/bootstrap_feed.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/feed_server.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

using test::programPath;
constexpr int kCopies = 20;

bool fullMode() { return test::getEnv("ORVANE_CRASH_PROOF").value_or("") == "full"; }

std::vector<std::string> releaseFolders(const std::string& managed, std::uint32_t n) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(test::fsPath(managed), ec)) {
    const std::string name = test::fromFsPath(item.path().filename());
    if (std::regex_match(name, std::regex("client-" + std::to_string(n) + "-[0-9a-f]{16}"))) out.push_back(name);
  }
  return out;
}

// Most core launchers running at one moment, from the log; those that found no slot
// free (while another copy probed both); and the faults in it.
struct crowdLog {
  // mostHolding: core launchers holding a play slot at once, the game windows.
  int starts = 0, mostAtOnce = 0, mostHolding = 0, withoutSlot = 0;
  std::vector<std::string> faults;
};
crowdLog readLog(const std::string& path) {
  crowdLog out;
  std::error_code ec;
  if (!fs::exists(test::fsPath(path), ec)) return out;
  const std::string text = test::readFile(path);
  std::map<std::string, bool> running;
  std::map<std::string, bool> holding;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    if (std::regex_match(line, m, std::regex("begin (\\d+)"))) {
      ++out.starts;
      running[m[1]] = true;
    } else if (std::regex_match(line, m, std::regex("slot (\\d+) ([012])"))) {
      out.withoutSlot += m[2] == "0";
      if (m[2] != "0") holding[m[1]] = true;
    } else if (std::regex_match(line, m, std::regex("end (\\d+)"))) {
      if (!running.erase(m[1])) out.faults.push_back("an end without a start: " + line);
      holding.erase(m[1]);
    } else {
      out.faults.push_back("a line of the log: " + line);
    }
    out.mostAtOnce = std::max(out.mostAtOnce, static_cast<int>(running.size()));
    out.mostHolding = std::max(out.mostHolding, static_cast<int>(holding.size()));
  }
  if (!running.empty()) out.faults.push_back("a core launcher that never ended");
  return out;
}

TEST(ProgramCrowd, TwentyCopiesAtOnce) {
  test::feedServer server(test::listenerKind::trusted, ORVANE_E2E_PORT);
  ASSERT_TRUE(server.ok());
  const test::ed25519Signer key = test::ed25519Signer::fromSeed(hexDecode(ORVANE_E2E_SEED).value());
  const std::string core = test::readFile(test::helperPath("crowd_core"));
  const test::tempDir dir;
  const std::string appData = dir.file("App Data");
  const std::string managed = joinPath(joinPath(appData, "Orvane Vask"), "managed-windows-386");
  const std::string log = dir.file("crowd.log");
  const test::scopedEnv a("LocalAppData", appData);
  const test::scopedEnv l("ORVANE_TEST_CROWD_LOG", log);
  const test::scopedEnv b("ORVANE_TEST_CROWD_BASE", std::string(ORVANE_E2E_BASE));
  const test::scopedEnv m("ORVANE_TEST_CROWD_MS", "300");

  const std::map<std::string, const Error*> gateMessages = {
      {playerError(errUpdating) + "\n", &errUpdating},
      {playerError(errSlotsFull) + "\n", &errSlotsFull},
      {playerError(errGameRunning) + "\n", &errGameRunning}};
  std::map<std::string, int> ended;  // how the copies ended, over all rounds
  int mostAtOnce = 0, withoutSlot = 0;
  std::size_t seen = 0;
  const int rounds = fullMode() ? 25 : 3;
  for (int round = 0; round < rounds; ++round) {
    const std::uint32_t n = 25 + static_cast<std::uint32_t>(round);
    // Trailing bytes leave the stand-in runnable and make it another file.
    const test::servedRelease r = test::bootstrapRelease(key, n, core + "round " + std::to_string(n));
    test::serveRelease(server, r);
    for (const bool fresh : {true, false}) {
      SCOPED_TRACE("release " + std::to_string(n) + (fresh ? ", new" : ", again"));
      std::error_code ec;
      fs::remove(test::fsPath(log), ec);
      std::vector<std::uint32_t> status(kCopies);
      std::vector<std::string> err(kCopies);
      {
        std::latch go(kCopies);
        std::vector<std::thread> copies;
        for (int k = 0; k < kCopies; ++k) {
          copies.emplace_back([&, k] {
            const std::string errFile = dir.file("err-" + std::to_string(k));
            go.arrive_and_wait();
            const auto ran = test::runProgram(programPath(), {"--check"}, {"", "", errFile, ""});
            status[k] = ran ? *ran : 255;
            err[k] = test::readFile(errFile);
          });
        }
        for (std::thread& t : copies) t.join();
      }

      // Exactly one copy patched: one download of the core launcher, one new folder.
      const nlohmann::json requests = server.requests(seen);
      seen += requests.size();
      int downloads = 0;
      for (const auto& q : requests) downloads += q.value("path", "") == "/releases/" + std::to_string(n) + "/files/" + launcherName();
      EXPECT_EQ(downloads, fresh ? 1 : 0);
      EXPECT_EQ(releaseFolders(managed, n).size(), 1u);
      const std::string selection = test::readFile(joinPath(managed, "active.json"));
      EXPECT_NE(selection.find("\"Release\":" + std::to_string(n) + ","), std::string::npos) << selection;
      EXPECT_NE(selection.find(r.digest), std::string::npos) << selection;

      // Each copy started its core launcher or ended with the gate's message.
      int launched = 0;
      for (int k = 0; k < kCopies; ++k) {
        if (status[k] == 0 && err[k].empty()) {
          ++launched;
          ++ended["started the core launcher"];
        } else if (status[k] == 1 && gateMessages.contains(err[k])) {
          ++ended[err[k].substr(0, err[k].size() - 1)];
        } else {
          ADD_FAILURE() << "copy " << k << ": status " << status[k] << ", " << err[k];
        }
      }
      const crowdLog seenLog = readLog(log);
      for (const std::string& f : seenLog.faults) ADD_FAILURE() << f;
      EXPECT_EQ(seenLog.starts, launched);
      // The program lets its slot go before the hand-off and a game takes its own once
      // it runs, so more core launcher processes than two may run for a moment; the
      // game windows, those holding a slot, never exceed two.
      EXPECT_LE(seenLog.mostHolding, 2);
      EXPECT_GE(launched, 1);
      mostAtOnce = std::max(mostAtOnce, seenLog.mostAtOnce);
      withoutSlot += seenLog.withoutSlot;
    }
  }
  std::printf("[ crowd    ] %d rounds of %d copies, a new release and then the same again: at most %d core launchers "
              "at once; %d found no slot free as they started\n",
              rounds, kCopies, mostAtOnce, withoutSlot);
  for (const auto& [how, count] : ended) std::printf("[ crowd    ] %d copies: %s\n", count, how.c_str());
  std::fflush(stdout);
}

// The window of the crowd above, one copy at a time. The program counts the windows of
// games that hold their slot; a game still loading holds none yet, so a third copy
// started meanwhile starts its core launcher, which then finds no slot free. Giving the
// slot on to the core launcher would close the window only with a core launcher that
// takes it over instead of taking one of its own: a change of what the two programs
// agree on, not made here.
TEST(ProgramCrowd, AGameStillLoadingHoldsNoSlotYet) {
  test::feedServer server(test::listenerKind::trusted, ORVANE_E2E_PORT);
  ASSERT_TRUE(server.ok());
  const test::ed25519Signer key = test::ed25519Signer::fromSeed(hexDecode(ORVANE_E2E_SEED).value());
  const test::tempDir dir;
  const std::string log = dir.file("crowd.log");
  const test::scopedEnv a("LocalAppData", dir.file("App Data"));
  const test::scopedEnv l("ORVANE_TEST_CROWD_LOG", log);
  const test::scopedEnv b("ORVANE_TEST_CROWD_BASE", std::string(ORVANE_E2E_BASE));
  test::serveRelease(server, test::bootstrapRelease(key, 25, test::readFile(test::helperPath("crowd_core"))));
  {
    const test::scopedEnv m("ORVANE_TEST_CROWD_MS", "0");
    ASSERT_EQ(test::runProgram(programPath(), {"--check"}), Result<std::uint32_t>(0u));
  }
  std::error_code ec;
  fs::remove(test::fsPath(log), ec);
  const test::scopedEnv m("ORVANE_TEST_CROWD_MS", "3000");
  const test::scopedEnv s("ORVANE_TEST_CROWD_SETUP", "3000");
  std::vector<std::uint32_t> status(3, 255);
  std::vector<std::string> err(3);
  std::vector<std::thread> copies;
  // One flag per copy that outlives its thread: a flag of the loop's body would be gone
  // when a copy ends after the next one started.
  std::array<std::atomic<bool>, 3> ended{};
  for (int k = 0; k < 3; ++k) {
    copies.emplace_back([&, k] {
      const std::string errFile = dir.file("err-" + std::to_string(k));
      const auto ran = test::runProgram(programPath(), {"--check"}, {"", "", errFile, ""});
      status[k] = ran ? *ran : 255;
      err[k] = test::readFile(errFile);
      ended[k] = true;
    });
    // The next copy starts once this one's core launcher runs, or once it has ended.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended[k] && readLog(log).starts <= k && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  for (std::thread& t : copies) t.join();
  const crowdLog seenLog = readLog(log);
  for (const std::string& f : seenLog.faults) ADD_FAILURE() << f;
  EXPECT_LE(seenLog.mostHolding, 2);
  EXPECT_EQ(seenLog.starts, 3);
  EXPECT_EQ(seenLog.withoutSlot, 1);
  EXPECT_EQ(status[2], 0u) << err[2];
}

}  // namespace
}  // namespace orvane
