// The crash proofs' view of a managed folder (Linux): what may stand in it at any
// moment of a patch from an older release (or none) to a newer one, read with the
// test's own eyes (std::filesystem and SHA-256), not through the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_injection.h"

namespace orvane::test {

// A release as the check knows it.
struct releaseImage {
  std::uint32_t number = 0;
  std::string digest;                           // of the manifest body
  std::map<std::string, std::string> expected;  // release folder path -> content digest
  std::set<std::string> payload;                // the payload paths among them
};
// The release `number` whose manifest body and signature are these, with `files`
// (payload path -> content digest).
releaseImage imageOf(std::uint32_t number, const std::string& body, const std::string& signature,
                     const std::map<std::string, std::string>& files);

class managedCheck {
 public:
  // `older` is installed in `olderFolder` of `managed` (its content as it is now is
  // what it must keep), or nothing is installed; the patch installs `newer`, whose
  // files with block lists have the blocks `blocks`.
  managedCheck(const std::optional<releaseImage>& older, const std::string& olderFolder, const std::string& managed,
               releaseImage newer, std::set<std::string> blocks);

  // What a run may not fetch again: payload paths valid in the staging folder, block
  // digests valid in the store; whether a release folder of the newer release stands
  // unselected (the window between the staging folder's rename and activate).
  struct survey {
    std::set<std::string> staged;
    std::set<std::string> stored;
    bool window = false;
    bool selectsNewer = false;
    bool selectsOlder = false;
  };
  // What stands in `managed` that the rules forbid (empty: sound): a selection that
  // names no verified release folder, a file under its final name that is partial or
  // wrong, the older release folder changed, anything unknown; and its survey.
  struct verdict {
    std::vector<std::string> faults;
    survey s;
    // The state with random names and temporary files' contents left out: two states
    // with the same text lead the next run the same way.
    std::string state;
  };
  verdict inspect(const std::string& managed) const;

 private:
  // Every entry below `folder`: relative path -> "folder", "link", "other", or the
  // digest of a file's content.
  using listing = std::map<std::string, std::string>;
  listing snapshot(const std::string& folder) const;
  // `list` (of a release folder) against exactly what release `k` puts there.
  static std::vector<std::string> releaseFaults(const std::string& name, const listing& list, const releaseImage& k);

  std::optional<releaseImage> older_;
  std::string olderFolder_;
  listing olderSnapshot_;
  releaseImage newer_;
  std::set<std::string> blocks_;
  mutable fileDigests digests_;
};

}  // namespace orvane::test
