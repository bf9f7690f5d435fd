// What each OS's root_*.cpp provides under root.cpp, which writes once what the two
// would share: the lifetimes of a root and a file, a root's name, opening a root, the
// folder walk, and the path named in every error of a root's operation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/root.h"

namespace orvane {

// The error of a call on a root or a file that is closed.
Error notOpen();

// The handle of a root on the directory at `fullPath`.
Result<root::handlePtr> openRootHandle(std::string_view fullPath);
// The handle of a root on the folder `path` of the root `from`.
Result<root::handlePtr> openRootHandle(const root::handle& from, std::string_view path);

// The operations of root.h on an open root's handle; root.cpp checks that the root is
// open and names the path in what fails. (A rename on Windows is written through
// whether `flush` or not.)
Result<entryInfo> describeAt(const root::handle& in, std::string_view path);
Result<std::unique_ptr<file>> openReadAt(const root::handle& in, std::string_view path);
Result<std::unique_ptr<file>> createExclusiveAt(const root::handle& in, std::string_view path, unsigned mode);
Error makeFolderAt(const root::handle& in, std::string_view path, unsigned mode);
Error makeFoldersAt(const root::handle& in, std::string_view path, unsigned mode);
Error removeAt(const root::handle& in, std::string_view path);
Error renameAt(const root::handle& in, std::string_view from, std::string_view to, bool flush);
// makeFullFolders, which root.cpp names the path in.
Error makeFullFoldersOs(std::string_view fullPath, unsigned mode);

// Closes the system's handle of an open file, saying what the system reports.
Error closeFile(file::handlePtr h);

// One folder of a walk, listed and entered the OS's way.
class walkFolder {
 public:
  virtual ~walkFolder() = default;
  // The folder's names but "." and "..", in any order.
  virtual Result<std::vector<std::string>> names() const = 0;
  // The entry `name`, at `path` from the root; nullopt when it is gone since the listing.
  virtual std::optional<Result<entryInfo>> describe(const std::string& name, const std::string& path) const = 0;
  // The folder `name`, at `path` from the root, for its own walk.
  virtual Result<std::unique_ptr<walkFolder>> open(const std::string& name, const std::string& path) const = 0;
};

// The folder `path` of the root `h` where a walk starts.
Result<std::unique_ptr<walkFolder>> walkFolderAt(const root::handle& h, const std::string& path);

}  // namespace orvane
