// The installation engine: file primitives on a confined root, the record of one run,
// the selection record in "active.json", and the folder inventory.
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

#include "launcher/release.h"
#include "launcher/slots.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/reader.h"
#include "platform/root.h"

namespace orvane {

// ---- file primitives ----

// The copy buffer that callers checking many files in a row share.
inline constexpr std::size_t kCopyBuffer = 131'072;

// 16 lower-case hex digits, freshly drawn from the secure random source.
std::string nonce();

// Describes `path`, refusing (errFolder) a link anywhere on it and a non-folder before
// its last element. A missing element gives the platform's "does not exist".
Result<entryInfo> info(const root& r, std::string_view path);

// Whether the file at `path` is exactly `expected` (Bytes, SHA256): true; not there or
// other size or content: false; the path cannot be trusted or read: an error.
// An empty `buffer` means the call uses one of its own.
Result<bool> verifyBuffered(const root& r, std::string_view path, const entry& expected, std::span<char> buffer);
Result<bool> verifyFile(const root& r, std::string_view path, const entry& expected);

// Creates or replaces `path` from `source` through a verified ".part-" file: the name
// holds either its old content or the complete new file. `source` stays open.
Error writeNew(const root& r, std::string_view path, reader& source, const entry& expected);
// writeNew of bytes in memory, checked against their own digest, permission 0600.
Error atomicBytes(const root& r, std::string_view path, std::string_view bytes);

// Bytes the user may still write on the volume that holds the folder `fullPath`.
Result<std::uint64_t> space(const std::string& fullPath);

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

struct installation {
  orvane::root root;                       // the managed folder
  context ctx = context::background();
  const orvane::feed* feed = nullptr;
  std::shared_ptr<const release> target;   // absent until change detection sets it
  std::vector<entry> payload;
  current selected;
  std::optional<orvane::root> previous;    // never set by this system
  freeSpace free;
  std::vector<std::string> downloaded;
  std::int64_t received = 0;
  bool starter = false;
  std::string bound;
  progressSink report;
  std::int64_t fetched = 0;
  std::int64_t planned = 0;
  std::mutex readyMu;
  bool restartRequired = false;

  // Writes "active.json" naming the target, with `record`'s Folder and ContentDigest,
  // and makes it the selection in force.
  Error activate(current record);

  // ---- change detection (install_detect.cpp); never changes the disk ----
  // Fetches and verifies the feed's release into `target`, settles `payload`, reads
  // `selected`, and tells whether the installation must change.
  Result<bool> changed();
  // The selected folder against the target, when the selected release is the target's.
  Result<bool> needsRepair();
  // The selected folder's existence, inventory and payload files.
  Result<bool> checkPayload();
  // The selected folder keeps a genuinely signed manifest of exactly the target's files.
  bool sameGame();
  // The feed still offers the target.
  Error confirmTarget();

  // ---- progress and blocks (blocks_obtain.cpp) ----
  // Reports (name, min(fetched, planned), planned) when `report` is set and planned > 0.
  void progress(const std::string& name);
  // `body` wrapped in a countedReader when `report` is set; else `body` itself.
  std::unique_ptr<reader> counted(std::unique_ptr<reader> body, const std::string& name);
  // The old copy of `e.Path` that blocks may come from; null when there is none.
  Result<std::unique_ptr<file>> oldArchive(const entry& e);
  // Builds `name` block by block from the store, the old copy and the feed.
  Error obtainBlocks(const std::string& name, const entry& e, const std::vector<std::string>& blocks);

  // ---- obtaining a file (install_obtain.cpp) and the patch (install_patch.cpp) ----
  // Puts the verified file `e` at `name`: a local copy, its blocks, or a download.
  Error obtain(const std::string& name, const entry& e);
  // Stages the target, checks it, renames it to a fresh release folder and selects it.
  Error patch();

  // ---- under the update gate (starter_native.cpp) ----
  // Runs changed (then `notice` with the target's Notice, when set) and patch under the
  // gate "OrvaneOnline.1"; waits for the gate when the feed is not the player's.
  Result<playSlot> prepare(const std::function<void(const std::string&)>& notice);
  // Full path of the selected release folder.
  std::string client() const;
};

// Counts what is read from a fetched body into the installation's `fetched` and
// reports progress; stops at once when the installation's context has ended.
struct countedReader : reader {
  std::unique_ptr<orvane::reader> source;
  installation* i = nullptr;
  std::string name;

  countedReader(std::unique_ptr<orvane::reader> s, installation* inst, std::string n)
      : source(std::move(s)), i(inst), name(std::move(n)) {}
  Result<std::size_t> read(std::span<char> buf) override;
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
// nothing else; what cannot be listed or removed is left as it is.
void removeTemporary(const root& r, std::string_view folder, const std::vector<entry>& payload);

}  // namespace orvane
