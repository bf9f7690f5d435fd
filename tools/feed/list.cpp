// What a feed holds: its releases (number, signature, files, bytes) and which one
// release.json names, from a feed folder or from any rclone remote alike.
#include <algorithm>

#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// Gathers a feed's holdings from a folder or an rclone remote into one structure, then sorts them
// into a report. holdingsOf picks the source; both readers note objects through the same filter,
// so the totals follow one rule. listFeed then reads the current number from release.json and
// splits the release entries into numbered folders and the rest.
constexpr std::int64_t kSignatureBytes = 64;

// Leaves out folders and the tool's own temporary names, so leftovers do not swell the total.
void noteObject(tally& objects, std::string_view path, bool folder, std::int64_t bytes) {
  if (!folder && !ownTemporaryName(slashpath::base(path))) objects.add(bytes);
}

Outcome<feedHoldings> folderHoldings(const std::string& target) {
  feedHoldings out;
  out.where = fullPathOf(target);
  auto r = root::open(out.where);
  if (!r) return refuse("cannot open the feed folder " + out.where + ": " + said(r.error()));
  auto body = r->readAll("release.json");
  // A feed without release.json is still listed, with releaseJson left unset; other read errors
  // refuse the listing.
  if (body) {
    out.releaseJson = std::move(*body);
  } else if (!notExist(body.error())) {
    return refuse("cannot read " + fullJoin(out.where, "release.json") + ": " + said(body.error()));
  }
  auto releases = walkReleases(*r, true);
  if (!releases) return std::unexpected(releases.error());
  out.releases = std::move(*releases);
  // No objects folder means a tally of nothing. Another error here falls through to the walk.
  if (auto objects = r->describe("objects"); !objects && notExist(objects.error())) return out;
  const Error err = r->walk("objects", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    // The walk reports the starting folder itself too, and it has to be entered to reach its
    // children. Everything below is skipped, so only files directly in objects count.
    if (path == "objects") return walkNext::enter;
    if (found->regular()) noteObject(out.objects, path, false, found->size);
    return walkNext::skip;
  });
  if (err) return refuse("cannot list " + fullJoin(out.where, "objects") + ": " + said(err));
  return out;
}

Outcome<feedHoldings> remoteHoldings(const std::string& remote, const std::string& program) {
  feedHoldings out;
  out.where = remote;
  progressLine quiet(progressStyle::none);
  rcloneRunner rclone({program, remote, "list", 120, ""}, quiet);
  auto body = readRemote(rclone, "release.json");
  if (!body) return std::unexpected(body.error());
  out.releaseJson = std::move(*body);
  auto releases = listRemote(rclone, "releases");
  if (!releases) return std::unexpected(releases.error());
  for (const remoteEntry& e : *releases) noteReleaseEntry(out.releases, e.path, e.folder, e.bytes);
  auto objects = listRemote(rclone, "objects");
  if (!objects) return std::unexpected(objects.error());
  for (const remoteEntry& e : *objects) {
    // Keeps the remote count to the same depth as the folder walk: "ab12" counts, "old/ab12" does
    // not.
    if (e.path.find('/') == std::string::npos) noteObject(out.objects, e.path, e.folder, e.bytes);
  }
  return out;
}

}  // namespace

Outcome<feedHoldings> holdingsOf(const std::string& target, const std::string& rclone) {
  return rcloneRemote(target) ? remoteHoldings(target, rclone) : folderHoldings(target);
}

Outcome<listReport> listFeed(const std::string& target, const std::string& rclone) {
  auto holdings = holdingsOf(target, rclone);
  if (!holdings) return std::unexpected(holdings.error());
  listReport out;
  out.holdings = std::move(*holdings);
  if (out.holdings.releaseJson) {
    manifest m;
    // json::read gives a true value on failure. A manifest that parses but names release 0 is
    // reported as unread too, so current is never 0.
    if (json::read(*out.holdings.releaseJson, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0) {
      out.releaseJsonUnread = true;
    } else {
      out.current = m.Release;
    }
  }
  for (const releaseFolder& f : out.holdings.releases) {
    if (f.folder && f.number) {
      // The signature is judged by its size alone: 64 bytes counts as present, and nothing is
      // verified here.
      out.releases.push_back({*f.number, f.signature == kSignatureBytes, f.files});
    } else {
      out.others.push_back(f);
    }
  }
  // Sorted by value, so 9 comes before 10, which an order by folder name would reverse.
  std::sort(out.releases.begin(), out.releases.end(), [](const listedRelease& a, const listedRelease& b) { return a.number < b.number; });
  return out;
}

}  // namespace orvane::feedtool
