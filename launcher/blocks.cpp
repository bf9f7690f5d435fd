// The block-list rule: what a manifest's block lists must be for its large files.
#include "launcher/blocks.h"

namespace orvane {

namespace {
constexpr std::int64_t kMaxBlockedFileBytes = 4'294'967'296;  // 4 GiB
}

bool validBlocks(const manifest& m) {
  const blockLists empty;
  const blockLists& lists = m.Blocks ? *m.Blocks : empty;
  std::size_t large = 0;
  for (const entry& e : m.Files) {
    const auto found = lists.find(e.Path);
    if (e.Bytes <= kBlockSize) {
      if (found != lists.end()) return false;
      continue;
    }
    if (e.Bytes > kMaxBlockedFileBytes || found == lists.end()) return false;
    const std::int64_t blocks = (e.Bytes + kBlockSize - 1) / kBlockSize;
    if (static_cast<std::int64_t>(found->second.size()) != blocks) return false;
    for (const std::string& digest : found->second) {
      if (!validDigest(digest)) return false;
    }
    ++large;
  }
  // No list for a path that is not a large file (a large path listed twice in Files
  // counts twice and cannot match the one list it has).
  return lists.size() == large;
}

}  // namespace orvane
