// What a feed folder holds beside a release: the objects a release names, and the
// temporary files that a killed publish leaves behind.
#include <set>

#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

bool ownTemporaryName(std::string_view name) {
  // ".part-" and the 16 lower-case hex digits of a nonce: what the tool writes, nothing else.
  constexpr std::string_view kPrefix = ".part-";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 16) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Outcome<std::vector<leftover>> findLeftovers(const root& feedRoot) {
  std::vector<leftover> out;
  const Error err = feedRoot.walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    if (found->folder) return walkNext::enter;
    if (found->regular() && ownTemporaryName(slashpath::base(path))) out.push_back({path, found->size});
    return walkNext::enter;
  });
  if (err) return refuse("cannot read the feed folder " + feedRoot.name() + ": " + toString(err));
  return out;
}

std::vector<std::pair<std::string, entry>> namedObjects(const manifest& r, bool all) {
  std::vector<std::pair<std::string, entry>> out;
  std::set<std::string> blocks;
  for (const entry& e : r.Launchers) out.emplace_back(r.FilesBase + e.Path, e);
  if (!all) return out;
  for (const entry& e : r.Files) {
    const auto list = r.Blocks ? r.Blocks->find(e.Path) : blockLists::const_iterator();
    if (!r.Blocks || list == r.Blocks->end() || list->second.empty()) {
      out.emplace_back(r.FilesBase + e.Path, e);
      continue;
    }
    for (std::size_t k = 0; k < list->second.size(); ++k) {
      const std::int64_t offset = static_cast<std::int64_t>(k) * kBlockSize;
      const std::string& digest = list->second[k];
      if (!blocks.insert(digest).second) continue;
      out.emplace_back("objects/" + digest + ".bin", entry{"", std::min(kBlockSize, e.Bytes - offset), digest, false});
    }
  }
  return out;
}

}  // namespace orvane::feedtool
