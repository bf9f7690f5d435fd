// The bench of the engine's crash proofs (Linux): a managed folder with an older release
// installed, a newer one published on a feed listener of its own, and the engine's
// patch as a separate process (tests/helpers/patch_runner) for strace to kill or fail.
// The checks read the folder with the test's own eyes (std::filesystem and SHA-256),
// not through the engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_injection.h"
#include "tests/support/managed_check.h"
#include "tests/support/published_feed.h"

namespace orvane::test {

// One release as the checks know it.
struct knownRelease {
  std::uint32_t number = 0;
  signedManifest signedBody;
  manifest m;
  std::string digest;                            // of the manifest body
  std::map<std::string, std::string> contents;   // payload path -> content
  releaseImage image;
};

// What is installed first and what the patch installs.
struct crashScenario {
  std::string name;
  bool olderInstalled = true;
  std::vector<publishedFeed::file> olderExtra, olderLarge;
  std::vector<publishedFeed::file> newerExtra, newerLarge;
  // The patch starts from what an earlier patch left when it was killed at this
  // invocation of this call (resumption); empty: from the installed older release.
  std::string startKilledAt;
  double startFraction = 0.5;  // which invocation: this share of the call's count,
  std::string startWhere;      // or the first whose traced line holds this text
  // The patch run as a core launcher runs it: orvane-update under its own gate and slots.
  bool throughCommand = false;
};

// The scenarios of the proofs. The representative patch: unchanged files copied from
// the installed folder, a changed and a new file fetched whole (the new one in folders
// the older release did not have), and a file with a block list whose first block is
// found in the old copy and whose short last block is fetched.
crashScenario representativePatch();
// Nothing installed: every file and every block comes from the feed.
crashScenario firstInstall();
// Data inserted at the start of a large file: one whole block fetched, the others found
// in the old copy at the same distance from its end; a file dropped, a file changed.
crashScenario shiftedBlocks();
// The representative patch resumed from what it left when killed at `call`'s
// invocation at `fraction` of its count, or at its first invocation whose traced line
// holds `where` (left-over temporary files, stored blocks, staged files, or a release
// folder built and not selected).
crashScenario resumedPatch(const std::string& call, double fraction, const std::string& where = "");
// The representative patch through the command orvane-update.
crashScenario commandPatch();

class crashBench {
 public:
  // Publishes the scenario's releases and installs the older one. `work` is a folder
  // of the bench's own.
  crashBench(const crashScenario& s, const std::string& work);
  crashBench(const crashBench&) = delete;
  crashBench& operator=(const crashBench&) = delete;
  // False (with a failure already added) when the bench could not be set up.
  bool ready() const { return ready_; }
  const std::string& name() const { return scenario_.name; }

  // A managed folder as it was before the patch, at `folder` (made afresh).
  void fresh(const std::string& folder) const;

  // The patch of the managed folder `folder` as a command (tests/helpers/patch_runner,
  // or orvane-update).
  command patch(const std::string& folder) const;
  // What a run of patch() printed, in patch_runner's words: "done\n", or "error <cause>\n"
  // and "message <the player's message>\n".
  std::string outcome(const std::string& out) const;
  // A folder for strace's log and the streams, of this bench alone.
  const std::string& work() const { return work_; }

  // What may stand in a managed folder of this bench.
  const managedCheck& check() const { return *check_; }

  // The payload files and blocks fetched from the feed since the last call.
  std::vector<std::string> fetched();
  // The request of a payload path, of a block.
  std::string fileRequest(const std::string& path) const;
  static std::string blockRequest(const std::string& digest);
  // Payload paths whose content the older release has too.
  const std::set<std::string>& unchanged() const { return unchanged_; }

  const knownRelease& newer() const { return newer_; }

 private:
  crashScenario scenario_;
  std::string work_;
  publishedFeed pf_;
  std::string keyHex_;
  std::string objectBase_;  // the command's gate and slots
  knownRelease older_, newer_;
  std::string pristine_;  // the managed folder before the patch
  std::unique_ptr<managedCheck> check_;
  std::set<std::string> unchanged_;
  std::size_t seen_ = 0;  // requests of the listener already looked at
  bool ready_ = false;
};

}  // namespace orvane::test
