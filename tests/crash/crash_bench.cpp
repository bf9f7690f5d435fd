/*
 * Prepares the starting state of a crash test and the command run against it. The constructor
 * publishes and installs release 30, unless the scenario starts from nothing, then publishes
 * release 31 and records what the checks compare with. For a resumed scenario it also kills one
 * patch on the pristine folder. Afterwards fresh() clones that folder, patch() gives the command
 * for a clone, and outcome() and fetched() tell what a run printed and requested.
 */
#include "tests/crash/crash_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "launcher/feed.h"
#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

std::string block(std::string_view seed) { return repeated(seed, 256); }
std::string shortBlock(std::string_view seed) { return repeated(seed, 3); }

}  // namespace

crashScenario representativePatch() {
  crashScenario s;
  s.name = "representative";
  s.olderExtra = {{"bin/tool", "tool", true}, {"maps/a.map", "map a"}};
  // Both versions of big.bin begin with the same block and differ only in the short tail.
  s.olderLarge = {{"big.bin", block("A") + shortBlock("C1")}};
  s.newerExtra = {{"bin/tool", "tool", true}, {"maps/a.map", "map a"}, {"data.grf", "data of release 31"},
                  {"sound/fx/new.wav", "new sound"}};
  s.newerLarge = {{"big.bin", block("A") + shortBlock("C2")}};
  return s;
}

crashScenario firstInstall() {
  crashScenario s;
  s.name = "first install";
  // With this off, the constructor leaves older_ empty, so no payload path counts as unchanged and
  // the pristine folder stays bare.
  s.olderInstalled = false;
  s.newerExtra = {{"bin/tool", "tool", true}, {"sound/fx/new.wav", "new sound"}};
  s.newerLarge = {{"big.bin", block("A") + shortBlock("C2")}};
  return s;
}

crashScenario shiftedBlocks() {
  crashScenario s;
  s.name = "shifted blocks";
  s.olderExtra = {{"maps/a.map", "map a"}, {"maps/old.map", "dropped"}};
  s.olderLarge = {{"big.bin", block("A") + block("B") + shortBlock("C")}};
  s.newerExtra = {{"maps/a.map", "map a v2"}};
  s.newerLarge = {{"big.bin", pattern("inserted") + block("A") + block("B") + shortBlock("C")}};
  return s;
}

crashScenario resumedPatch(const std::string& call, double fraction, const std::string& where) {
  crashScenario s = representativePatch();
  // A fraction of 0.5 with no `where` ends the name in "50%"; otherwise the searched text stands
  // there instead.
  s.name = "resumed after a kill at " + call + " " +
           (where.empty() ? std::to_string(static_cast<int>(fraction * 100)) + "%" : "of " + where);
  s.startKilledAt = call;
  s.startFraction = fraction;
  s.startWhere = where;
  return s;
}

crashScenario commandPatch() {
  crashScenario s = representativePatch();
  s.name = "representative, through orvane-update";
  s.throughCommand = true;
  return s;
}

crashBench::crashBench(const crashScenario& s, const std::string& work) : scenario_(s), work_(work) {
  if (!pf_.server.ok()) return;
  keyHex_ = hexLower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pf_.key.publicKey().data()),
                                                   pf_.key.publicKey().size()));
  const feed f = pf_.client();
  // The nonce gives each bench its own object names, so its gate and slots do not collide with
  // those of another run.
  objectBase_ = "OrvaneTest.crash." + nonce();
  pristine_ = joinPath(work_, "pristine");
  fs::create_directories(pristine_);
  std::set<std::string> blocks;
  std::string olderFolder;
  // Publishes one release and at once copies the manifest and contents out of the feed object,
  // because the next publish works on the same members. Block digests of both releases gather in
  // one set for the folder check.
  const auto publishKnown = [&](std::uint32_t n, const auto& extra, const auto& large) {
    knownRelease k;
    k.number = n;
    k.signedBody = pf_.publish(n, extra, large);
    k.m = pf_.last;
    k.digest = digestText(sha256Of(k.signedBody.body));
    std::map<std::string, std::string> files;
    for (const entry& e : k.m.Files) {
      k.contents[e.Path] = pf_.contents[e.Path];
      files[e.Path] = e.SHA256;
    }
    k.image = imageOf(n, k.signedBody.body, k.signedBody.signature, files);
    if (k.m.Blocks) {
      for (const auto& [path, list] : *k.m.Blocks) blocks.insert(list.begin(), list.end());
    }
    return k;
  };
  // Release 30 has to be installed before 31 is published, or the engine would find the newer
  // release on the feed. changed() runs first and picks the target that patch() then installs.
  if (s.olderInstalled) {
    older_ = publishKnown(30, s.olderExtra, s.olderLarge);
    auto i = engineOn(pristine_, f);
    auto needed = i->changed();
    if (!needed || !*needed) {
      ADD_FAILURE() << "the older release needs no install?";
      return;
    }
    if (Error err = i->patch()) {
      ADD_FAILURE() << "installing the older release failed: " << err.message();
      return;
    }
    olderFolder = i->selected.Folder;
  }
  newer_ = publishKnown(31, s.newerExtra, s.newerLarge);
  // A path counts as unchanged only when its content is equal in both releases; a path new in 31
  // is not found and stays out.
  for (const auto& [path, content] : newer_.contents) {
    const auto found = older_.contents.find(path);
    if (found != older_.contents.end() && found->second == content) unchanged_.insert(path);
  }
  check_ = std::make_unique<managedCheck>(s.olderInstalled ? std::optional(older_.image) : std::nullopt, olderFolder,
                                          pristine_, newer_.image, blocks);
  if (!s.startKilledAt.empty()) {
    // The starting state is what a patch killed part of the way leaves behind.
    const std::string scratch = joinPath(work_, "count");
    fresh(scratch);
    // A full patch of a scratch copy is traced to count the calls. With 41 calls and a fraction of
    // 0.5 the kill lands on number 20; a product below one is raised to 1, the first invocation.
    const int n = s.startWhere.empty()
                      ? std::max(1, static_cast<int>(callCounts(patch(scratch), work_)[s.startKilledAt] * s.startFraction))
                      : invocationWith(patch(scratch), s.startKilledAt, s.startWhere, work_);
    fs::remove_all(scratch);
    // The kill hits the pristine folder itself, so every later fresh() starts from the interrupted
    // state.
    const injectedRun killed = runInjected(patch(pristine_), pristine_, {s.startKilledAt, n}, "signal=SIGKILL", work_);
    if (!killed.injected) {
      ADD_FAILURE() << "the starting kill at " << s.startKilledAt << " #" << n << " was not reached";
      return;
    }
  }
  (void)fetched();
  // Set last, so each early return above leaves the bench not ready. The requests made by the
  // set-up have just been skipped, so the next fetched() reports only later ones.
  ready_ = true;
}

void crashBench::fresh(const std::string& folder) const {
  // The old folder goes first, or files left by an earlier run would mix with the clone.
  fs::remove_all(folder);
  // Hard links: the engine never writes a file in place (every file takes its name by a
  // rename), and the check of the older folder would see it if it did.
  fs::copy(pristine_, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

command crashBench::patch(const std::string& folder) const {
  if (scenario_.throughCommand) {
    return {{toolPath("orvane-update"), "update", "--root", folder, "--json", "--origin", pf_.server.origin(),
             "--key-hex", pemKeyHex(pf_.key.publicKey()), "--object-base", objectBase_},
            {}};
  }
  return {{helperPath("patch_runner"), pf_.server.origin(), keyHex_, folder, "quiet"}, {}};
}

std::string crashBench::outcome(const std::string& out) const {
  if (!scenario_.throughCommand) return out;
  // Only the last line tells the outcome; a run cut short has none.
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  // Parsing without exceptions turns a half-written line into a value that is not an object, and
  // the raw output is returned.
  const auto j = nlohmann::json::parse(last, nullptr, false);
  // The final newline is required too: a line that parses but lacks it counts as cut short.
  if (!j.is_object() || !out.ends_with("\n")) return out;
  if (j.value("type", "") == "result") return "done\n";
  // A cause of "x" and a message of "y" become "error x" and "message y" on two lines, as
  // patch_runner prints them.
  if (j.value("type", "") == "error") return "error " + j.value("cause", "") + "\nmessage " + j.value("message", "") + "\n";
  return out;
}

std::vector<std::string> crashBench::fetched() {
  std::vector<std::string> out;
  // seen_ is the position in the listener's log, moved past everything read here, so no request is
  // reported twice.
  const nlohmann::json requests = pf_.server.requests(seen_);
  seen_ += requests.size();
  for (const auto& r : requests) {
    const std::string path = r.value("path", "");
    // The release description and its signature are left out; what remains can be compared with
    // fileRequest() and blockRequest().
    if (path != "/release.json" && !path.ends_with("/release.sig")) out.push_back(path);
  }
  return out;
}

std::string crashBench::fileRequest(const std::string& path) const { return "/" + newer_.m.FilesBase + path; }

std::string crashBench::blockRequest(const std::string& digest) { return "/objects/" + digest + ".bin"; }

}  // namespace orvane::test
