// What a feed folder holds beside a release: the objects a release names, and the
// temporary files that a killed publish leaves behind.
#include <algorithm>
#include <set>

#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

// The length test comes first and keeps the iterator arithmetic within the name: 6 characters of
// prefix and 16 digits make 22. ".part-0123456789abcdef" passes; the same name with "ABCDEF" does
// not.
bool ownTemporaryName(std::string_view name) {
  // ".part-" and the 16 lower-case hex digits of a nonce: what the tool writes, nothing else.
  constexpr std::string_view kPrefix = ".part-";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 16) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Walks the whole feed folder and skips finished release folders. One entry that cannot be read
// fails the call, so a caller never takes a partial list for a complete one.
Outcome<std::vector<leftover>> findLeftovers(const root& feedRoot, const std::vector<std::uint32_t>& unfinished) {
  std::vector<leftover> out;
  const Error err = feedRoot.walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    if (found->folder && slashpath::parent(path) == "releases") {
      // A published release folder holds what its release named, whatever the names.
      const std::string name = slashpath::base(path);
      // Compared as text, so the number 27 matches the folder "27" but not "027".
      const bool finished = std::none_of(unfinished.begin(), unfinished.end(), [&](std::uint32_t n) { return std::to_string(n) == name; });
      // Both conditions are needed to skip: a folder listed in `unfinished` is searched even when
      // it has a signature, and one without a regular release.sig is searched even when it is not
      // listed.
      auto signature = feedRoot.describe(path + "/release.sig");
      if (finished && signature && signature->regular()) return walkNext::skip;
    }
    if (found->folder) return walkNext::enter;
    if (found->regular() && ownTemporaryName(slashpath::base(path))) out.push_back({path, found->size});
    return walkNext::enter;
  });
  if (err) return refuse("cannot read the feed folder " + feedRoot.name() + ": " + said(err));
  return out;
}

// Launchers come first, then files in manifest order, with a file's blocks in place of the file
// itself.
std::vector<std::pair<std::string, entry>> namedObjects(const manifest& r, bool all) {
  std::vector<std::pair<std::string, entry>> out;
  std::set<std::string> blocks;
  for (const entry& e : r.Launchers) out.emplace_back(r.FilesBase + e.Path, e);
  if (!all) return out;
  for (const entry& e : r.Files) {
    // The default iterator is a mere placeholder: the next line tests r.Blocks first, so it is
    // neither compared nor dereferenced.
    const auto list = r.Blocks ? r.Blocks->find(e.Path) : blockLists::const_iterator();
    if (!r.Blocks || list == r.Blocks->end() || list->second.empty()) {
      out.emplace_back(r.FilesBase + e.Path, e);
      continue;
    }
    for (std::size_t k = 0; k < list->second.size(); ++k) {
      // Widened before the multiplication so that the offset is computed in 64 bits. It follows
      // from k, so a block skipped as a duplicate does not shift those after it.
      const std::int64_t offset = static_cast<std::int64_t>(k) * kBlockSize;
      const std::string& digest = list->second[k];
      // The set spans the files of the release, so a block shared by two files is listed once, at
      // its first use.
      if (!blocks.insert(digest).second) continue;
      // The last block may be short: for a file of two and a half blocks, k = 2 leaves half a
      // block, which is the smaller value. The entry has no path of its own; the digest is both
      // its object name and its expected hash.
      out.emplace_back("objects/" + digest + ".bin", entry{"", std::min(kBlockSize, e.Bytes - offset), digest, false});
    }
  }
  return out;
}

// Judges the form alone and never looks at the disk or at a manifest.
bool feedPath(std::string_view path) {
  if (path == "release.json") return true;
  const auto hex = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  if (path.starts_with("objects/")) {
    const std::string_view name = path.substr(8);
    // 64 hex digits and the 4 characters of ".bin" make 68.
    return name.size() == 68 && name.ends_with(".bin") && hex(name.substr(0, 64));
  }
  if (!path.starts_with("releases/")) return false;
  const std::string_view rest = path.substr(9);
  const std::size_t slash = rest.find('/');
  // An empty number must be refused here, because all_of below is true for an empty range and
  // would let "releases//release.sig" pass.
  if (slash == std::string_view::npos || slash == 0) return false;
  const std::string_view number = rest.substr(0, slash), inside = rest.substr(slash + 1);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // "files/" is 6 characters, so something must follow it. What follows is not held against the
  // path rule here.
  return inside == "release.sig" || (inside.starts_with("files/") && inside.size() > 6);
}

// Sorts entries during the walk and reads file contents after it; an error in either step fails
// the whole scan.
Outcome<folderScan> scanFeedFolder(const root& feedRoot, const std::set<std::string>& named) {
  // A PEM key is a few KiB; a file that would hold one is no larger.
  constexpr std::int64_t kKeyFileLimit = 1 << 16;
  folderScan out;
  std::vector<std::string> suspects;
  const Error err = feedRoot.walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    // A link is not waved through as a folder: it goes on to the tests below.
    if (path == "." || (found->folder && !found->link())) return walkNext::enter;
    if (named.contains(path) || ownTemporaryName(slashpath::base(path))) return walkNext::enter;
    if (!found->regular() || !feedPath(path)) {
      out.foreign.push_back(path);
    } else {
      out.unnamed.add(found->size);
    }
    // Foreign and unnamed files alike are searched for keys; a file of exactly 65536 bytes is
    // still included.
    if (found->regular() && found->size <= kKeyFileLimit) suspects.push_back(path);
    return walkNext::enter;
  });
  if (err) return refuse("cannot read the feed folder " + feedRoot.name() + ": " + said(err));
  for (const std::string& path : suspects) {
    auto text = feedRoot.readAll(path);
    if (!text) return refuse("cannot read " + fullJoin(feedRoot.name(), path) + ": " + said(text.error()));
    // The end of the PEM header line is the same for plain, encrypted and RSA private keys, so one
    // search finds these kinds.
    if (text->find("PRIVATE KEY-----") != std::string::npos) out.privateKeys.push_back(path);
  }
  return out;
}

// Expects at least one path, since the sentence starts with the list. The code is given explicitly
// because a failure otherwise counts as "io".
failure privateKeyFailure(const root& feedRoot, const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += (list.empty() ? "" : ", ") + fullJoin(feedRoot.name(), p);
  return failure{list + (paths.size() == 1 ? " holds" : " hold") +
                     " a PRIVATE KEY: a feed folder is published to every player, and whoever reads a signing key "
                     "can publish to all of them; move it out of the feed folder (and if it was ever uploaded or "
                     "served, make a new key)",
                 {},
                 code::kPrivateKey};
}

}  // namespace orvane::feedtool
