// The folder walk behind root::walk, written once over three per-OS steps: list a
// folder, describe one of its entries, open one of its folders for the walk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/root.h"

namespace orvane {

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

// Reports the contents of `folder` (at `path`) in byte order of their names and walks
// into the folders that the visitor enters; what cannot be read is reported, not fatal.
Error walkContents(const walkFolder& folder, const std::string& path, const walkVisitor& visit);

}  // namespace orvane
