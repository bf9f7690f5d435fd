// The one walk of a feed's releases/: the guards of a publish read the numbers in it,
// `list` and `pull` what each folder holds. A remote's listing goes through the same
// entry rule, so that a feed folder and its remote read alike.
#include <algorithm>
#include <charconv>

#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

releaseFolder named(std::string_view name) {
  releaseFolder out;
  out.name = std::string(name);
  std::uint64_t n = 0;
  const char* end = name.data() + name.size();
  const auto [stop, ec] = std::from_chars(name.data(), end, n);
  if (!name.empty() && stop == end && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
    out.value = ec == std::errc() ? n : UINT64_MAX;
    if (ec == std::errc() && n >= 1 && n <= UINT32_MAX && std::to_string(n) == name) out.number = static_cast<std::uint32_t>(n);
  }
  return out;
}

}  // namespace

void noteReleaseEntry(releaseFolders& into, std::string_view path, bool folder, std::int64_t bytes) {
  const std::size_t slash = path.find('/');
  const std::string_view name = path.substr(0, slash);
  auto at = std::lower_bound(into.begin(), into.end(), name, [](const releaseFolder& f, std::string_view n) { return f.name < n; });
  if (at == into.end() || at->name != name) at = into.insert(at, named(name));
  if (slash == std::string_view::npos) {
    at->folder = folder;
    return;
  }
  // A listing of object storage may name what a folder holds without the folder itself.
  at->folder = true;
  if (folder) return;
  const std::string_view rest = path.substr(slash + 1);
  if (rest == "release.sig") at->signature = bytes;
  if (rest.starts_with("files/") && !ownTemporaryName(slashpath::base(rest))) at->files.add(bytes);
}

Outcome<releaseFolders> walkReleases(const root& feed, bool contents) {
  releaseFolders out;
  auto there = feed.describe("releases");
  if (!there) {
    if (notExist(there.error())) return out;
    return refuse("cannot read " + fullJoin(feed.name(), "releases") + ": " + said(there.error()));
  }
  constexpr std::string_view kTop = "releases/";
  const Error err = feed.walk("releases", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (path == "releases") return found ? walkNext::enter : Result<walkNext>(fail(found.error()));
    const std::string_view below = std::string_view(path).substr(kTop.size());
    // Every name directly under releases/ counts for the guards, whatever it is.
    if (below.find('/') == std::string_view::npos) {
      noteReleaseEntry(out, below, found && found->folder, 0);
      return contents && found && found->folder ? walkNext::enter : walkNext::skip;
    }
    if (!found) return fail(found.error());
    if (found->folder || found->regular()) noteReleaseEntry(out, below, found->folder, found->size);
    return found->folder ? walkNext::enter : walkNext::skip;
  });
  if (err) return refuse("cannot list " + fullJoin(feed.name(), "releases") + ": " + said(err));
  return out;
}

}  // namespace orvane::feedtool
