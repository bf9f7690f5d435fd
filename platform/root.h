// The confined root: a handle on one directory through which files are named by
// "/"-separated relative paths. A path that could lead out of the root (absolute,
// "..", empty elements, a link on the way) is refused before it reaches the disk.
// Whatever fails names the path it was given (Error::where; a rename "from -> to",
// root::open and makeFullFolders their full path, readAll its reads too); an open
// file's own reads and writes name nothing, since a file keeps no path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/reader.h"

namespace orvane {

// A path refused by the root's lexical rules or a link met on the way. Its category is
// the root's own, so it is never mistaken for "does not exist".
extern const Error errOutsideRoot;

// A rename that has happened, or folders that were made, whose folder flush then failed:
// it wraps the flush's error. The new names stand and every reader sees them; only
// whether they survive a power loss is unknown.
extern const Error errUnflushed;

// The kinds of entry a platform reports. Everything but `regular` and `folder` is a
// type mark that makes the entry non-regular.
enum class entryType { regular, folder, link, pipe, socket, device, charDevice, irregular };

// What the platform reports for one entry, links not followed.
struct entryInfo {
  std::string name;
  std::int64_t size = 0;
  bool folder = false;
  entryType type = entryType::irregular;

  bool regular() const { return type == entryType::regular; }
  bool link() const { return type == entryType::link; }
};

// An open file of a root; closed by its destructor if not closed before.
class file : public reader {
 public:
  // The OS's own, complete only in its root_*.cpp, which also says how one ends.
  struct handle;
  struct handleEnd {
    handleEnd() = default;
    // Takes a handle made with std::make_unique as it is.
    handleEnd(std::default_delete<handle>) noexcept {}
    void operator()(handle* h) const noexcept;
  };
  using handlePtr = std::unique_ptr<handle, handleEnd>;
  explicit file(handlePtr h);
  ~file() override;
  file(const file&) = delete;
  file& operator=(const file&) = delete;

  Result<std::size_t> read(std::span<char> buf) override;
  Result<std::size_t> readAt(std::span<char> buf, std::int64_t offset);
  // Writes all of `data`.
  Error write(std::span<const char> data);
  Result<entryInfo> describe() const;
  // To stable storage.
  Error flush();
  // Closes once; later calls do nothing and report nothing.
  Error close();

 private:
  handlePtr h_;
};

// What the walk does after a report: go into the folder just reported, or pass it by.
enum class walkNext { enter, skip };

// One report of a walk: the entry's path relative to the root, and its description
// or the error met on it (the start cannot be described, a folder cannot be listed).
// Returning an error stops the walk with that error.
using walkVisitor = std::function<Result<walkNext>(const std::string& path, const Result<entryInfo>& entry)>;

class root {
 public:
  // As file's: each OS's own.
  struct handle;
  struct handleEnd {
    handleEnd() = default;
    handleEnd(std::default_delete<handle>) noexcept {}
    void operator()(handle* h) const noexcept;
  };
  using handlePtr = std::unique_ptr<handle, handleEnd>;
  root();
  ~root();
  root(root&&) noexcept;
  root& operator=(root&&) noexcept;

  // A root on a directory given by its full path.
  static Result<root> open(std::string_view fullPath);
  // A root on a folder of this root; named after this root's name.
  Result<root> openRoot(std::string_view path) const;

  // The full path of the root's directory as text, in the platform's spelling.
  const std::string& name() const;
  bool isOpen() const { return h_ != nullptr; }
  void close();

  // Describes an entry without following a link at its end.
  Result<entryInfo> describe(std::string_view path) const;
  Result<std::unique_ptr<file>> openRead(std::string_view path) const;
  // Write-only, failing when the name exists; `mode` applied where supported.
  Result<std::unique_ptr<file>> createExclusive(std::string_view path, unsigned mode) const;
  Result<std::string> readAll(std::string_view path) const;
  // Commits go through one mechanism: the caller flushes a file before its rename, and
  // the root makes each change of a folder durable before it returns. POSIX flushes
  // every folder that got or lost an entry, each once, after the change (a file system
  // that cannot flush a folder is left as it is). Windows does nothing after the call:
  // a folder made or a rename within a volume is a change of metadata that NTFS writes
  // to its journal in the order of the calls, so a later commit never survives a power
  // loss without an earlier one. The rename is made on a handle opened write-through,
  // all that MoveFileExW's write-through flag gives within a volume (the flag forces
  // out a move between volumes, which is a copy and a delete).
  //
  // makeFolder, makeFolders, remove and rename: errUnflushed (wrapping the flush's error) means
  // the change has happened and stands, durability unknown; a caller must not commit
  // anything that relies on it (for a folder renamed into place: do not select it), and
  // must count it done in whatever it keeps in memory. Any other error means nothing of
  // the change happened (makeFolders: the folders made before it stay).
  Error makeFolder(std::string_view path, unsigned mode) const;
  // The folder with every missing parent; an existing folder is fine.
  Error makeFolders(std::string_view path, unsigned mode) const;
  // Removes a file (or an empty folder); on POSIX its folder is flushed after it, so
  // that a temporary file removed before a commit stays removed across a power loss.
  Error remove(std::string_view path) const;
  // Renames within the root, replacing a file that stands at `to`.
  Error rename(std::string_view from, std::string_view to) const;
  // The same without the folder flush, for a writer of many files that makes them all
  // durable at once before it commits anything that relies on them (the publisher's
  // tool: one flush of the file system before the signature). Windows: rename.
  Error renameUnflushed(std::string_view from, std::string_view to) const;
  // Walks from `path` (reported first), a folder before its contents, the names of a
  // folder in ascending byte order, each sub-folder completely before the next name.
  // Links are reported, never entered. An entry gone between the listing of its folder
  // and its description is passed over.
  Error walk(std::string_view path, const walkVisitor& visit) const;

 private:
  root(handlePtr h, std::string name);
  handlePtr h_;
  std::string name_;
};

// The platform's "already exists" (EEXIST, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS).
bool existsAlready(const Error& err);

// What needs the system; how a path is spelled (absolutePath, fullJoin, rootPath) is
// platform/path.h's.

// Makes a directory and its missing parents.
Error makeFullFolders(std::string_view fullPath, unsigned mode);
// The running program's own full path, links resolved, each element as stored on disk.
Result<std::string> programPath();

}  // namespace orvane
