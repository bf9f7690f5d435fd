// The engine's C interface and the command over it, driven the two ways a core launcher
// drives them (a call of the library, a run of orvane-update with --json) against the
// scripted feed: a first install of a whole game, one changed block, a repair, a
// migration from a plain folder, the play-slot rules, and calls that are refused.
// What only the library offers (bound, cancellation) is tested through it alone; C
// callers (tests/c/) through a helper program each.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "launcher/install.h"
#include "orvane/engine.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/published_feed.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

// Gate and slot names of the test's own: Linux names are machine-wide.
std::string uniqueBase() { return "OrvaneTest.sdk." + nonce(); }

std::string command() { return test::toolPath("orvane-update"); }

// 16 MiB blocks of distinct content, and a short tail.
std::string block(std::string_view seed) { return test::repeated(seed, kBlockSize / test::kPatternBytes); }
// The request path the feed serves a block under: it is named after the SHA-256 of its content, so
// a test can tell from the server's log which block was asked for, and equal blocks share one
// path.
std::string objectOf(std::string_view content) { return "/objects/" + digestText(sha256Of(content)) + ".bin"; }

// What one call gave, whichever way it was made.
struct outcome {
  // Stays empty when the command printed neither a result nor an error line, so a comparison with
  // "ok" or with an error's name fails.
  std::string code;  // "ok" or the error's name
  bool changed = false;
  std::uint32_t release = 0;
  std::string digest, folder, message, cause;
  // -1 until a call reports a count, which keeps "no report" apart from 0, nothing fetched.
  std::int64_t received = -1;
  std::vector<std::string> finished;  // files whose last progress report came
  std::vector<std::string> notices;
  // Shared, so outcomes can be copied; the slot closes when the last copy goes. While it is held
  // it counts as an open game window, and an update that has to change something is refused.
  std::shared_ptr<orvane_slot> slot;  // the library's update: the slot it handed back
  std::uint32_t status = 0;           // the command's exit status
  std::string out, err;               // the command's streams
};

enum class way { library, command };

// The command's streams in files of `work`.
test::spawnOptions streams(const test::tempDir& work) {
  // Runs with the same `work` use the same two files, so a test reads them before it starts the
  // next run.
  test::spawnOptions o;
  o.stdoutPath = work.file("out");
  o.stderrPath = work.file("err");
  return o;
}

// One call's input for both ways. It owns the strings: viaLibrary hands the library pointers into
// them, so the request must outlive the call. viaCommand does not pass on `bound`, `cancel` or
// `onProgress`.
struct request {
  std::string verb = "update";
  std::string root, origin, key, base;
  std::optional<std::string> previous{};
  std::optional<std::string> bound{};  // library only
  orvane_cancel* cancel = nullptr;   // library only
  std::function<void(const char*, std::int64_t, std::int64_t)> onProgress{};
};

// Makes the call in this process: borrows the strings of `q`, collects the callbacks' reports in
// the outcome, and copies the C result into it before that result is freed.
outcome viaLibrary(const request& q) {
  // A C callback gets a single user pointer, so the outcome to fill and the request with the
  // test's own hook travel together.
  struct sinks {
    outcome* o;
    const request* q;
  };
  outcome o;
  sinks s{&o, &q};
  orvane_options opt;
  // Comes before the assignments, so the fields not set below hold what the library puts there.
  orvane_options_init(&opt);
  opt.root = q.root.c_str();
  opt.origin = q.origin.c_str();
  opt.key_hex = q.key.c_str();
  opt.object_base = q.base.c_str();
  // Null stands for "not given", which differs from an empty string.
  opt.previous = q.previous ? q.previous->c_str() : nullptr;
  opt.bound = q.bound ? q.bound->c_str() : nullptr;
  opt.cancel = q.cancel;
  opt.progress_user = opt.notice_user = &s;
  // Captures nothing, as only such a lambda converts to a C function pointer; its state comes in
  // through `user`.
  opt.progress = [](void* user, const char* path, std::int64_t done, std::int64_t planned) {
    auto* s = static_cast<sinks*>(user);
    // A file counts as finished at the report where both numbers meet; a report of 0 of 0 counts
    // too.
    if (done == planned) s->o->finished.push_back(path);
    // Runs inside the library's call, which lets a test act in the middle of a download, as the
    // cancellation test does.
    if (s->q->onProgress) s->q->onProgress(path, done, planned);
  };
  opt.notice = [](void* user, const char* text) { static_cast<sinks*>(user)->o->notices.push_back(text); };
  orvane_result r;
  // Stays null after a check, so the outcome then holds no slot.
  orvane_slot* slot = nullptr;
  // Any verb but "check" becomes an update here; "run" exists for the command alone.
  if (q.verb == "check") {
    orvane_check(&opt, &r);
  } else {
    orvane_update(&opt, &slot, &r);
  }
  // The strings are copied now because orvane_result_free below ends the life of the result's own.
  o.code = r.name;
  o.changed = r.changed != 0;
  o.release = r.release;
  o.digest = r.digest;
  o.folder = r.folder;
  o.message = r.message;
  o.cause = r.cause;
  o.received = r.received;
  // Ownership passes to the shared pointer. The test for null matters: a shared_ptr made from a
  // null pointer with a deleter still calls that deleter at its end.
  if (slot) o.slot = std::shared_ptr<orvane_slot>(slot, orvane_slot_close);
  orvane_result_free(&r);
  return o;
}

// Runs orvane-update with --json to its end, then rebuilds from its output lines the outcome the
// library would give. `extra` goes last, so a "--" in it and the game's arguments after it close
// the command line.
outcome viaCommand(const request& q, const test::tempDir& work, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {q.verb, "--root", q.root, "--json", "--origin", q.origin, "--key-hex", q.key,
                                   "--object-base", q.base};
  if (q.previous) args.insert(args.end(), {"--previous", *q.previous});
  args.insert(args.end(), extra.begin(), extra.end());
  outcome o;
  auto status = test::runProgram(command(), args, streams(work));
  EXPECT_TRUE(status) << toString(status.error());
  // 255 stands for a program that could not be run: not 0, so it is never taken for success.
  o.status = status.value_or(255);
  o.out = test::readFile(work.file("out"));
  o.err = test::readFile(work.file("err"));
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is no object and
    // is skipped below.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;  // the game's own output after a run's result
    const std::string type = j.value("type", "");
    // at() throws when a key is missing, so a renamed field fails the test instead of passing
    // unnoticed; the same holds for the other line types.
    if (type == "progress" && j.at("done") == j.at("planned")) o.finished.push_back(j.at("path"));
    if (type == "notice") o.notices.push_back(j.at("text"));
    if (type == "error") {
      o.code = j.at("code");
      o.message = j.at("message");
      o.cause = j.at("cause");
    }
    if (type == "result") {
      o.code = "ok";
      // Either word counts as a change and any other leaves it false, which makes the flag
      // comparable with the library's `changed`.
      o.changed = j.at("outcome") == "updated" || j.at("outcome") == "changed";
      o.release = j.at("release");
      o.digest = j.at("digest");
      o.folder = j.at("folder");
      o.received = j.at("received");
    }
  }
  // Status 0 exactly when the last line is a result (run: the game's status).
  if (q.verb != "run") {
    // A run is left out because its status is the game's: a game ending with 7 after a good result
    // gives "ok" with a status other than 0.
    EXPECT_EQ(o.status == 0, o.code == "ok") << o.out << o.err;
  }
  return o;
}

// Each test gets its own feed, folders and slot names, and runs once for each way. Outcomes local
// to a test body are destroyed before these members, so their slots are closed while `dir` still
// exists.
struct EngineSdkTest : ::testing::TestWithParam<way> {
  test::publishedFeed pf;
  test::tempDir dir, work;
  std::string base = uniqueBase();

  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // server.
  void SetUp() override { ASSERT_TRUE(pf.server.ok()); }

  // Not created here: a first install starts with this folder missing and its parent present. A
  // missing parent is refused with errFolder.
  std::string managed() const { return dir.file("game"); }
  // Builds a new request at each call, so a test can change its copy without touching later calls.
  request ask(std::string verb = "update") const {
    return request{.verb = std::move(verb), .root = managed(), .origin = pf.server.origin(),
                   .key = test::pemKeyHex(pf.key.publicKey()), .base = base};
  }
  outcome call(const request& q) { return GetParam() == way::library ? viaLibrary(q) : viaCommand(q, work); }
  outcome update() { return call(ask()); }

  // The release folder in force holds exactly what the feed published.
  void expectInstalled(const outcome& o) {
    // A fatal assertion leaves this function alone; the calling test goes on with its next line.
    ASSERT_FALSE(o.folder.empty());
    for (const auto& [path, content] : pf.contents) {
      if (path.starts_with("Orvane-Core-")) continue;  // the core launchers are not game files
      EXPECT_EQ(test::readFile(joinPath(o.folder, path)), content) << path;
    }
  }
  // The sum of the file sizes in the newest manifest: what a first install has to receive when
  // nothing is on disk yet and no two blocks are equal.
  std::int64_t gameBytes() const {
    std::int64_t n = 0;
    for (const entry& e : pf.last.Files) n += e.Bytes;
    return n;
  }
};

// The generated names end in /Library or /Command, so one way can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Ways, EngineSdkTest, ::testing::Values(way::library, way::command),
                         [](const auto& info) { return info.param == way::library ? "Library" : "Command"; });

TEST_P(EngineSdkTest, FirstInstallOfAWholeGameThenNothingToDo) {
  // Two full blocks and a tail of three patterns, so the file covers three blocks, the last one
  // short.
  const std::string big = block("a") + block("b") + test::repeated("c", 3);
  pf.publish(20, {}, {{"data/big.grf", big}}, "Welcome to episode 1");

  // A check reports that a change is due but must not download any of it.
  const outcome check = call(ask("check"));
  EXPECT_EQ(check.code, "ok");
  EXPECT_TRUE(check.changed);
  EXPECT_TRUE(test::payloadRequests(pf.server).empty());

  const outcome first = update();
  ASSERT_EQ(first.code, "ok") << first.cause << first.err;
  EXPECT_TRUE(first.changed);
  EXPECT_EQ(first.release, 20u);
  // A SHA-256 written in hex: 32 bytes, 64 digits.
  EXPECT_EQ(first.digest.size(), 64u);
  EXPECT_EQ(first.received, gameBytes());
  EXPECT_EQ(first.notices, std::vector<std::string>{"Welcome to episode 1"});
  EXPECT_NE(std::ranges::find(first.finished, "data/big.grf"), first.finished.end());
  EXPECT_NE(std::ranges::find(first.finished, "data.grf"), first.finished.end());
  expectInstalled(first);

  // The server's log only grows, so its length now marks where the second update's requests begin.
  const std::size_t before = test::requestPaths(pf.server).size();
  // With the library, `first` still holds its slot here. That is allowed because this update has
  // nothing to change.
  const outcome again = update();
  EXPECT_EQ(again.code, "ok");
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.received, 0);
  EXPECT_EQ(again.folder, first.folder);
  const auto after = test::requestPaths(pf.server);
  // These two requests, in this order, are the whole cost of an update with nothing to do; one
  // more of any kind fails the test.
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
            (std::vector<std::string>{"/release.json", "/releases/20/release.sig"}));
}

TEST_P(EngineSdkTest, OneChangedBlockIsTheOnlyObjectFetched) {
  const std::string tail = test::repeated("c", 3);
  pf.publish(20, {}, {{"data/big.grf", block("a") + block("b") + tail}});
  // The outcome is a temporary, so its slot closes at the end of this statement. Kept in a
  // variable, it would make the next update, which has a change to put in force, end in
  // errGameRunning.
  ASSERT_EQ(update().code, "ok");
  // Another seed gives a middle block of the same size and other content; the blocks before and
  // after it keep their bytes and their places.
  const std::string changed = block("B");
  pf.publish(21, {}, {{"data/big.grf", block("a") + changed + tail}});
  const std::size_t before = test::payloadRequests(pf.server).size();

  const outcome o = update();
  ASSERT_EQ(o.code, "ok") << o.cause;
  EXPECT_EQ(o.release, 21u);
  // The unit of transfer is the whole block. The first block and the tail come from what release
  // 20 left on disk and add nothing.
  EXPECT_EQ(o.received, kBlockSize);
  const auto paths = test::payloadRequests(pf.server);
  EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
            std::vector<std::string>{objectOf(changed)});
  expectInstalled(o);
}

TEST_P(EngineSdkTest, ADamagedFileIsRepairedFromWhatItNeedsAlone) {
  const std::string second = block("b");
  pf.publish(20, {{"data/small.txt", "small file"}}, {{"data/big.grf", block("a") + second}});
  // Not const, because the slot must be let go before the repair; the command's outcome holds
  // none, and the reset then does nothing.
  outcome first = update();
  ASSERT_EQ(first.code, "ok");
  first.slot.reset();  // the game window closed
  // One block of the large file and one small file damaged in place.
  {
    // Opening for both reading and writing keeps the content; with `out` alone the file would be
    // emptied.
    std::fstream f(test::fsPath(joinPath(first.folder, "data/big.grf")), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 100 of the second block, so the first block stays whole and must not be fetched again.
    f.seekp(kBlockSize + 100);
    f.put('!');
  }
  // As long as the published text, 10 bytes, so the damage shows in the content and not in the
  // size.
  test::writeFile(joinPath(first.folder, "data/small.txt"), "small fil!");
  const std::size_t before = test::payloadRequests(pf.server).size();

  const outcome o = update();
  ASSERT_EQ(o.code, "ok") << o.cause;
  // The release is still 20: a repair counts as a change too.
  EXPECT_TRUE(o.changed);
  auto paths = test::payloadRequests(pf.server);
  // Drops the requests of the first install; what is left belongs to the repair.
  paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
  // Both lists are sorted, since the order of the downloads is no part of the rule tested.
  std::ranges::sort(paths);
  // The small file is fetched whole by its path, the large one by the object of its damaged block.
  std::vector<std::string> want = {"/" + pf.last.FilesBase + "data/small.txt", objectOf(second)};
  std::ranges::sort(want);
  EXPECT_EQ(paths, want);
  expectInstalled(o);
}

TEST_P(EngineSdkTest, MigrationFromAPlainFolderFetchesNothingItHolds) {
  const std::string big = block("a") + test::repeated("z", 5);
  pf.publish(20, {}, {{"data/big.grf", big}});
  // A game installed some other way: every file but one, and a file of its own.
  const std::string old = dir.file("old install");
  for (const entry& e : pf.last.Files) {
    // The one file left out, hence the one that has to be downloaded.
    if (e.Path == "ddraw.dll") continue;
    fs::create_directories(test::fsPath(joinPath(old, e.Path)).parent_path());
    test::writeFile(joinPath(old, e.Path), pf.contents.at(e.Path));
  }
  // The manifest does not list this file, so it must not turn up in the installed folder.
  test::writeFile(joinPath(old, "screenshot.bmp"), "the player's own");
  request q = ask();
  q.previous = old;

  const outcome o = call(q);
  ASSERT_EQ(o.code, "ok") << o.cause << o.err;
  EXPECT_EQ(test::payloadRequests(pf.server), std::vector<std::string>{"/" + pf.last.FilesBase + "ddraw.dll"});
  EXPECT_EQ(o.received, std::ssize(pf.contents.at("ddraw.dll")));
  expectInstalled(o);
  EXPECT_FALSE(fs::exists(test::fsPath(joinPath(o.folder, "screenshot.bmp"))));
}

// Slots are taken directly through the library to stand for an open game. A first install beside
// it is refused; once the game is installed, an update without changes passes and gets the second
// slot.
TEST_P(EngineSdkTest, AnotherGameWindowAllowsNoChangeButLeavesTheOtherSlot) {
  pf.publish(20);
  orvane_options opt;
  orvane_options_init(&opt);
  // The names built on this base tie the slots together: the updates below pass the same one
  // through ask(). The option borrows the string, which the fixture keeps alive.
  opt.object_base = base.c_str();
  orvane_result r;
  orvane_slot* other = nullptr;
  ASSERT_EQ(orvane_slot_take(&opt, &other, &r), ORVANE_OK);
  // The result is freed after success as well, before `r` is used for another call.
  orvane_result_free(&r);
  ASSERT_EQ(orvane_slot_number(other), 1);

  const outcome refused = update();
  EXPECT_EQ(refused.code, "errGameRunning");
  EXPECT_FALSE(refused.message.empty());
  // No release was put in force by the refused update.
  EXPECT_FALSE(fs::exists(test::fsPath(joinPath(managed(), "active.json"))));
  orvane_slot_close(other);

  // The first window is closed by now, so the install may go on; its own slot closes with the
  // temporary outcome.
  ASSERT_EQ(update().code, "ok");
  ASSERT_EQ(orvane_slot_take(&opt, &other, &r), ORVANE_OK);
  orvane_result_free(&r);
  const outcome current = update();
  EXPECT_EQ(current.code, "ok");
  EXPECT_FALSE(current.changed);
  // Only the library hands a slot back to its caller; the command's outcome has none to look at.
  if (GetParam() == way::library) {
    ASSERT_TRUE(current.slot);
    EXPECT_EQ(orvane_slot_number(current.slot.get()), 2);
    // Both windows open: no third.
    orvane_slot* third = nullptr;
    // `other` holds slot 1 and `current` slot 2, so both have to stay alive up to this call.
    EXPECT_EQ(orvane_slot_take(&opt, &third, &r), ORVANE_ERR_SLOTS_FULL);
    EXPECT_STREQ(r.name, "errSlotsFull");
    EXPECT_EQ(third, nullptr);
    orvane_result_free(&r);
  }
  orvane_slot_close(other);
}

// Each row spoils one part of a request that would otherwise succeed, so the error can come from
// that part alone.
TEST_P(EngineSdkTest, RefusedCallsGiveOneClearError) {
  pf.publish(20);
  test::writeFile(dir.file("a file"), "x");
  struct refusal {
    std::string name;
    std::function<void(request&)> change;
    std::string code;
  };
  const std::vector<refusal> table = {
      {"root inside a file", [&](request& q) { q.root = joinPath(dir.file("a file"), "game"); }, "errFolder"},
      {"root in a missing folder", [&](request& q) { q.root = joinPath(dir.file("missing"), "game"); }, "errFolder"},
      {"root that is a file", [&](request& q) { q.root = dir.file("a file"); }, "errFolder"},
      {"previous that is missing", [&](request& q) { q.previous = dir.file("missing"); }, "errFolder"},
      {"plain HTTP origin", [&](request& q) { q.origin = "http://127.0.0.1:1"; }, "errVerify"},
      {"origin with a path", [&](request& q) { q.origin += "/feed"; }, "errVerify"},
      {"key that is not a key", [&](request& q) { q.key = "2d2d2d"; }, "errVerify"},
  };
  // Starts again from ask() for each row, so one row's change never reaches the next.
  for (const refusal& t : table) {
    request q = ask();
    t.change(q);
    const outcome o = call(q);
    EXPECT_EQ(o.code, t.code) << t.name << ": " << o.cause << o.err;
    EXPECT_FALSE(o.message.empty()) << t.name;
    // A folder that is refused is named in the cause.
    const std::string& folder = q.root != managed() ? q.root : q.previous.value_or("");
    if (t.code == "errFolder") {
      EXPECT_TRUE(o.cause.starts_with(folder + ": errFolder")) << t.name << ": " << o.cause;
    } else {
      EXPECT_FALSE(o.cause.empty()) << t.name;
    }
  }
  // Looks at the whole table at once: every refusal came before a download of game data.
  EXPECT_TRUE(test::payloadRequests(pf.server).empty());
}

// ---- the library alone ----

using EngineLibraryTest = EngineSdkTest;
// The alias makes a second suite on the same fixture. With one parameter value, call() goes to
// viaLibrary in all of its tests, so they may use `bound`, `cancel` and `onProgress`.
INSTANTIATE_TEST_SUITE_P(Library, EngineLibraryTest, ::testing::Values(way::library),
                         [](const auto&) { return "Library"; });

// Three bounds, three errors: the digest of the published manifest passes the comparison and fails
// on the running program, a well-formed digest of something else means a new version, and text
// that is no digest is a bad argument.
TEST_P(EngineLibraryTest, BoundToItsReleaseTheRunNeedsThatReleasesCoreLauncher) {
  const test::signedManifest s = pf.publish(20);
  request q = ask();
  q.bound = digestText(sha256Of(s.body));
  // The running program (this test) is no core launcher of the release.
  EXPECT_EQ(call(q).code, "errVerify");
  q.bound = std::string(64, 'a');
  EXPECT_EQ(call(q).code, "errNewVersion");
  q.bound = "not a digest";
  EXPECT_EQ(call(q).code, "errArgument");
  // None of the three calls put a release in force.
  EXPECT_FALSE(fs::exists(test::fsPath(joinPath(managed(), "active.json"))));
}

TEST_P(EngineLibraryTest, CancelledMidDownloadThenResumedFromTheBlockStore) {
  const std::string big = block("a") + block("b") + block("c");
  pf.publish(20, {}, {{"data/big.grf", big}});
  // Declared before the request that borrows it, and freed at the end of the test, after both
  // updates.
  std::unique_ptr<orvane_cancel, void (*)(orvane_cancel*)> cancel(orvane_cancel_new(), orvane_cancel_free);
  request q = ask();
  q.cancel = cancel.get();
  // Cancelled from another thread once the second block has begun to arrive.
  std::thread canceller;
  q.onProgress = [&](const char* path, std::int64_t done, std::int64_t) {
    // More than one byte into the second block, so the first is complete and the third has not
    // been reached.
    if (std::string_view(path) == "data/big.grf" && done > kBlockSize + 1 && !canceller.joinable()) {
      // Joined at once, so the signal is set before the callback returns and the download goes on;
      // the outcome then does not depend on thread timing. A thread left unjoined would end the
      // program in its destructor.
      canceller = std::thread([&] { orvane_cancel_signal(cancel.get()); });
      canceller.join();
    }
  };
  const outcome stopped = call(q);
  EXPECT_EQ(stopped.code, "errCanceled");
  EXPECT_FALSE(fs::exists(test::fsPath(joinPath(managed(), "active.json"))));
  const std::size_t before = test::payloadRequests(pf.server).size();

  // A request from ask() carries no cancel object, so the earlier signal does not touch this
  // update.
  const outcome resumed = update();
  ASSERT_EQ(resumed.code, "ok") << resumed.cause;
  auto paths = test::payloadRequests(pf.server);
  paths.erase(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(before));
  // The first block was stored before the cancel and is not fetched again.
  EXPECT_EQ(std::ranges::count(paths, objectOf(block("a"))), 0);
  // The second block is not counted, as it was under way when the cancel came; the limit on
  // received bytes below covers it.
  EXPECT_EQ(std::ranges::count(paths, objectOf(block("c"))), 1);
  // Fetching the large file anew would take 3 * kBlockSize, so this limit fails if the first block
  // is downloaded again.
  EXPECT_LE(resumed.received, 2 * kBlockSize);
  expectInstalled(resumed);
}

// Bad arguments come back as an error in the result, even with null options, and that result is
// freed like any other.
TEST(EngineLibrary, CallsWithoutTheirPartsAreRefused) {
  orvane_result r;
  orvane_options opt;
  orvane_options_init(&opt);
  EXPECT_EQ(orvane_check(&opt, &r), ORVANE_ERR_ARGUMENT);  // no root
  EXPECT_STREQ(r.name, "errArgument");
  orvane_result_free(&r);
  opt.root = "relative/game";
  EXPECT_EQ(orvane_check(&opt, &r), ORVANE_ERR_ARGUMENT);
  orvane_result_free(&r);
  EXPECT_EQ(orvane_check(nullptr, &r), ORVANE_ERR_ARGUMENT);
  orvane_result_free(&r);
  EXPECT_EQ(orvane_update(&opt, nullptr, &r), ORVANE_ERR_ARGUMENT);
  orvane_result_free(&r);
  // A literal, so a change of version has to be made here too, and in the checks of the callers'
  // reports below.
  EXPECT_STREQ(orvane_version(), "1.0.0");
}

// ---- the command alone ----

TEST(EngineCommand, UsageErrorsAreOneLineAndStatusOne) {
  test::tempDir work;
  // No row names an origin. They cover a missing or unknown verb, a missing or relative root, an
  // unknown option, an option of another verb, a run without a program, and a program path that
  // leaves the game folder.
  const std::vector<std::vector<std::string>> table = {
      {},
      {"fetch", "--root", work.path()},
      {"update"},
      {"update", "--root", "relative"},
      {"update", "--root", work.path(), "--bogus"},
      {"check", "--root", work.path(), "--previous", work.path()},
      {"run", "--root", work.path()},
      {"run", "--root", work.path(), "--", "../outside.exe"},
  };
  for (const auto& args : table) {
    auto status = test::runProgram(command(), args, streams(work));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1u) << ::testing::PrintToString(args);
    const std::string err = test::readFile(work.file("err"));
    // One newline means one line of error text; standard output stays empty, so a launcher reading
    // it gets nothing to parse.
    EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
    EXPECT_TRUE(test::readFile(work.file("out")).empty());
  }
  auto help = test::runProgram(command(), {"--help"}, streams(work));
  ASSERT_TRUE(help);
  EXPECT_EQ(*help, 0u);
  EXPECT_NE(test::readFile(work.file("out")).find("--previous DIR"), std::string::npos);
  auto version = test::runProgram(command(), {"--version"}, streams(work));
  ASSERT_TRUE(version);
  // The expected number comes from the library linked into this test, so the command and the
  // library have to carry the same version.
  EXPECT_EQ(test::readFile(work.file("out")), "orvane-update " + std::string(orvane_version()) +
                                                  "\nthe rules of the program, version " + orvane_version() + "\n");
}

// The whole path of a run: install, print the result line, start the game from the installed
// folder, and pass its exit status on.
TEST(EngineCommand, RunStartsTheGameInItsFolderAndEndsWithItsStatus) {
  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  test::tempDir dir, work;
  pf.publish(20, {{"bin/game.exe", test::readFile(test::helperPath("game_standin")), true}});
  request q{.root = dir.file("game"),
            .origin = pf.server.origin(),
            .key = test::pemKeyHex(pf.key.publicKey()),
            .base = uniqueBase()};
  q.verb = "run";
  // After "--" come the program's path inside the game folder and its arguments. The first
  // argument, 7, is the status expected back; the one with a space must arrive as a single
  // argument.
  const outcome o = viaCommand(q, work, {"--", "bin/game.exe", "7", "two words"});
  EXPECT_EQ(o.status, 7u);
  EXPECT_EQ(o.release, 20u);
  // The result line first, then the game's own output.
  EXPECT_NE(o.out.find("\n{\"type\":\"result\""), std::string::npos);
  EXPECT_NE(o.out.find("game started\narg=7\narg=two words\n"), std::string::npos) << o.out;
}

// ---- callers written in C ----

struct EngineCTest : ::testing::TestWithParam<std::string> {};
// Test name suffixes may hold only letters, digits and underscores, and gtest advises against the
// underscore, so the programs get plain names; any program but the first two counts as the DLL
// caller.
std::string callerName(const std::string& program) {
  if (program == "engine_c") return "StaticLibrary";
  return program == "engine_c_shared" ? "SharedLibrary" : "DllByName";
}
#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Callers, EngineCTest, ::testing::Values("engine_c", "engine_c_shared", "engine_dll"),
                         [](const auto& info) { return callerName(info.param); });
#else
INSTANTIATE_TEST_SUITE_P(Callers, EngineCTest, ::testing::Values("engine_c", "engine_c_shared"),
                         [](const auto& info) { return callerName(info.param); });
#endif

// Runs a caller program against `pf` on a fresh folder: its report, which must say that
// the installed folder holds `path` as published.
std::map<std::string, std::vector<std::string>> runCaller(const std::string& program, test::publishedFeed& pf,
                                                          const std::string& path) {
  // Both folders last as long as this function, so the installed file is compared here and not by
  // the caller.
  test::tempDir dir, work;
  // The caller programs take their arguments by position: origin, key, game folder, slot name
  // base.
  const std::vector<std::string> args = {pf.server.origin(), test::pemKeyHex(pf.key.publicKey()), dir.file("game"),
                                        uniqueBase()};
  auto status = test::runProgram(program, args, streams(work));
  EXPECT_TRUE(status);
  const std::string out = test::readFile(work.file("out"));
  // A program that could not be started counts as status 1 and fails here as well.
  EXPECT_EQ(status.value_or(1), 0u) << out << test::readFile(work.file("err"));
  // Not const, since operator[] adds an empty list for a missing name; the comparison then fails
  // with a readable message.
  auto report = test::parseReport(out);
  EXPECT_EQ(report["version"], std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(report["slot"], std::vector<std::string>{"1"});
  EXPECT_EQ(report["folder"].size(), 1u);
  // The function returns a value, so it cannot use ASSERT, which returns nothing; this condition
  // guards the index instead.
  if (report["folder"].size() == 1) {
    EXPECT_EQ(test::readFile(joinPath(report["folder"][0], path)), pf.contents.at(path));
  }
  return report;
}

TEST_P(EngineCTest, AFirstInstallASecondWindowAndNothingToDo) {
  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  pf.publish(20, {}, {{"data/big.grf", block("a") + test::repeated("t", 2)}});
  auto report = runCaller(test::helperPath(GetParam()), pf, "data/big.grf");
  EXPECT_EQ(report["update"], std::vector<std::string>{"ok"});
  // The report shows slot 1 for the update and 2 for the second window, the same numbering as in
  // the C++ tests above.
  EXPECT_EQ(report["second"], std::vector<std::string>{"2"});
  EXPECT_EQ(report["notice"], (std::vector<std::string>{"notice", "notice", "notice"}));
  EXPECT_EQ(report["againReceived"], std::vector<std::string>{"0"});
}

TEST(EngineGo, AnUpdateThroughCgoHandsBackTheFirstSlot) {
  const std::string program = test::helperPath("engine_go");
  // Decided by the helper's presence at run time, so a build without it skips the test and does
  // not fail.
  if (!fs::exists(test::fsPath(program))) GTEST_SKIP() << "no Go caller: Linux only, where golang-go is installed";
  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  pf.publish(20);
  EXPECT_EQ(runCaller(program, pf, "data.grf")["update"], std::vector<std::string>{"ok"});
}

TEST(EngineCSharp, AnUpdateThroughPInvokeWithCallbacks) {
#ifndef ORVANE_MONO
  // Decided when the test is built: without ORVANE_MONO the body below is not compiled.
  GTEST_SKIP() << "no C# caller: Linux only, where mono-mcs is installed";
#else
  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  pf.publish(20, {}, {}, "Welcome");
  test::tempDir dir, work;
  // The program started is the Mono runtime, so the helper goes first among the arguments, ahead
  // of the four that runCaller passes.
  const std::vector<std::string> args = {test::helperPath("engine_cs.exe"), pf.server.origin(),
                                         test::pemKeyHex(pf.key.publicKey()), dir.file("game"), uniqueBase()};
  auto status = test::runProgram(ORVANE_MONO, args, streams(work));
  ASSERT_TRUE(status);
  const std::string out = test::readFile(work.file("out"));
  EXPECT_EQ(*status, 0u) << out << test::readFile(work.file("err"));
  auto report = test::parseReport(out);
  EXPECT_EQ(report["version"], std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(report["update"], std::vector<std::string>{"ok"});
  EXPECT_EQ(report["notice"], std::vector<std::string>{"Welcome"});
  EXPECT_EQ(report["release"], std::vector<std::string>{"20"});
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(report["folder"].size(), 1u);
  EXPECT_EQ(test::readFile(joinPath(report["folder"][0], "data.grf")), pf.contents.at("data.grf"));
#endif
}

}  // namespace
}  // namespace orvane
