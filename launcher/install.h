// The installation engine: file primitives on a confined root, the record of one run
// and its operations, the selection record in "active.json", and the folder inventory.
// The record's operations live in install_*.cpp and, for block download and progress
// counting, in blocks_obtain.cpp (blocks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/disk.h"
#include "launcher/release.h"
#include "launcher/slots.h"
#include "platform/context.h"
#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/reader.h"
#include "platform/root.h"

namespace orvane {

struct feed;  // feed.h

// ---- file primitives ----

// The copy buffer that callers checking many files in a row share.
inline constexpr std::size_t kCopyBuffer = 131'072;

// 16 lower-case hex digits, freshly drawn from the secure random source.
std::string nonce();

// Describes `path`, refusing (errFolder) a link anywhere on it and a non-folder before
// its last element. A missing element gives the platform's "does not exist".
Result<entryInfo> info(const root& r, std::string_view path);

// Whether a regular file of `expected`'s size stands at `path`: the first half of the
// check below, the part that reads no content.
Result<bool> sizedAs(const root& r, std::string_view path, const entry& expected);
// Whether the file at `path` is exactly `expected` (Bytes, SHA256): true; not there or
// other size or content: false; the path cannot be trusted or read: an error.
// An empty `buffer` means the call uses one of its own.
Result<bool> verifyBuffered(const root& r, std::string_view path, const entry& expected, std::span<char> buffer);
Result<bool> verifyFile(const root& r, std::string_view path, const entry& expected);

// Creates or replaces `path` from `source` through a verified ".part-" file: the name
// holds either its old content or the complete new file. `source` stays open.
Error writeNew(const root& r, std::string_view path, reader& source, const entry& expected);

// writeNew in steps, for bytes that come a piece at a time between other work: `open`
// makes the ".part-" file and its folders; `put` writes and hashes the next piece;
// `finish` checks the bytes against the entry, flushes, closes and renames. The
// ".part-" file is removed on every way out but a finished one.
class newFile {
 public:
  static Result<std::unique_ptr<newFile>> open(const root& r, std::string_view path, const entry& expected);
  ~newFile();
  newFile(const newFile&) = delete;
  newFile& operator=(const newFile&) = delete;
  Error put(std::span<const char> piece);
  // Puts `source` up to its end, or up to one byte past the entry's size.
  Error fill(reader& source);
  Error finish();
  // Removes the ".part-" file now, saying what the removal reports (errUnflushed: gone,
  // but a power loss may bring it back), for a caller that goes on after a failure.
  Error discard();

 private:
  newFile(const root& r, std::string part, std::string path, std::unique_ptr<file> f, const entry& expected);
  const root& r_;
  const std::string part_, path_;
  std::unique_ptr<file> f_;
  const entry expected_;
  std::int64_t total_ = 0;
  sha256 hash_;
};

// writeNew of bytes in memory, checked against their own digest, permission 0600.
Error atomicBytes(const root& r, std::string_view path, std::string_view bytes);

// ---- selection record ----

// The selection in force, kept in "active.json".
struct current {
  std::uint32_t Release = 0;
  std::string Digest;
  std::string Folder;
  std::string ContentDigest;  // left out of the file when empty

  friend bool operator==(const current&, const current&) = default;
};

inline constexpr std::string_view kSelectionFile = "active.json";
inline constexpr std::int64_t kSelectionLimit = 1024;

// Reads and checks "active.json" of `r`. A missing file gives the platform's
// "does not exist"; anything not of the exact form, errFolder.
Result<current> readSelection(const root& r);
// The compact written form of `c`.
std::string encodeSelection(const current& c);

// ---- the record of one engine run ----

using freeSpace = std::function<Result<std::uint64_t>(const std::string& fullPath)>;
using progressSink = std::function<void(const std::string& name, std::int64_t done, std::int64_t planned)>;
// Called with the target release's Notice once change detection has succeeded.
using noticeSink = std::function<void(const std::string&)>;

// What a run is given, set once when its record is made and never changed by the run.
// Made with designated initializers, so every member has a default here: gcc warns of a
// member left out that has none.
struct runSetup {
  orvane::root root{};                      // the managed folder
  context ctx = context::background();
  const orvane::feed* feed = nullptr;
  std::optional<orvane::root> previous{};   // never set by this system
  freeSpace free = space;
  bool starter = false;                     // the payload is the core launcher alone
  std::string bound{};                      // never set by this system
  progressSink report{};
};

// The record of one run. The fields that the constructor takes from the setup are
// const, but for `root`, which the starter closes before the hand-off; the others are
// what change detection, the downloads and the patch find and update.
struct installation {
  explicit installation(runSetup setup)
      : root(std::move(setup.root)),
        ctx(std::move(setup.ctx)),
        feed(setup.feed),
        previous(std::move(setup.previous)),
        free(std::move(setup.free)),
        starter(setup.starter),
        bound(std::move(setup.bound)),
        report(std::move(setup.report)) {}

  orvane::root root;                       // the managed folder, never replaced
  const context ctx;
  const orvane::feed* const feed;
  std::shared_ptr<const release> target;   // absent until change detection sets it
  std::vector<entry> payload;
  current selected;
  const std::optional<orvane::root> previous;
  const freeSpace free;
  std::vector<std::string> downloaded;
  std::int64_t received = 0;
  const bool starter;
  const std::string bound;
  const progressSink report;
  std::int64_t fetched = 0;
  std::int64_t planned = 0;
  std::mutex readyMu;
  bool restartRequired = false;
  bool patched = false;                    // prepare ran the patch and it succeeded

  // ---- the selection (install_selection.cpp) ----
  // Writes "active.json" naming the target, with `record`'s Folder and ContentDigest,
  // and makes it the selection in force.
  Error activate(current record);
  // Full path of the selected release folder.
  std::string client() const;

  // ---- change detection (install_detect.cpp); never changes the disk ----
  // Fetches and verifies the feed's release into `target`, settles `payload`, reads
  // `selected`, and tells whether the installation must change.
  Result<bool> changed();
  // The folder of `selection` against the target, when `selection` names the target's
  // release: `selected`, or a folder that the patch considers in its place.
  Result<bool> needsRepair(const current& selection);
  // The existence, inventory and payload files of `selection`'s folder.
  Result<bool> checkPayload(const current& selection);
  // `selection`'s folder keeps a genuinely signed manifest of exactly the target's files.
  bool sameGame(const current& selection);
  // The feed still offers the target.
  Error confirmTarget();

  // ---- progress and blocks (blocks_obtain.cpp) ----
  // Reports (name, min(fetched, planned), planned) when `report` is set and planned > 0.
  void progress(const std::string& name);
  // The body of the feed's `path` (`length` bytes declared), read ahead on a thread of
  // its own and, when `report` is set, counted as progress of `name`.
  Result<std::unique_ptr<reader>> fetch(const std::string& path, std::int64_t length, const std::string& name);
  // The old copy of `e.Path` that blocks may come from; null when there is none.
  Result<std::unique_ptr<file>> oldArchive(const entry& e);
  // Builds `name` block by block from the store, the old copy and the feed.
  Error obtainBlocks(const std::string& name, const entry& e, const std::vector<std::string>& blocks);

  // ---- obtaining a file (install_obtain.cpp) and the patch (install_patch.cpp) ----
  // Puts the verified file `e` at `name`: a local copy, its blocks, or a download.
  Error obtain(const std::string& name, const entry& e);
  // Stages the target, checks it, renames it to a fresh release folder and selects it.
  Error patch();

  // ---- under the update gate (install_gate.cpp) ----
  // Runs changed (then `notice` with the target's Notice, when set) and patch under the
  // gate of the built-in object base (settings::objectBase()); waits for the gate when
  // the feed is not the player's.
  Result<playSlot> prepare(const noticeSink& notice);
  // The same with the gate and slots of `base`.
  Result<playSlot> prepareNamed(std::string_view base, const noticeSink& notice);
};

// Layout names of the managed folder.
inline constexpr std::string_view kBlockStore = ".blocks";
inline constexpr std::string_view kStagingPrefix = ".incoming-";
inline constexpr std::int64_t kSpaceReserve = 16'777'216;

// ---- folder inventory ----

// Refuses anything below `folder` that an installation of `payload` may not hold.
// remove false: the release folder in force, with what the game writes tolerated;
// remove true: a staging folder, where temporary files are removed.
Error inventory(const root& r, std::string_view folder, const std::vector<entry>& payload, bool remove);
// Removes the temporary files that the inventory in remove mode would remove, and
// nothing else; what cannot be listed or removed is left as it is. A removal whose
// folder could not be flushed is reported (errUnflushed): the file is gone, so the
// inventory will not meet it again, yet a power loss may bring it back.
Error removeTemporary(const root& r, std::string_view folder, const std::vector<entry>& payload);

}  // namespace orvane
