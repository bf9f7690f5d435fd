// A feed folder made from a remote, for a job that starts with nothing: what a publish
// judges the next release by (release.json, the signature of every release, the name of
// every folder under releases/), or with `all` every file. Nothing of a pull that fails
// stays: a folder that lacked a release folder's name would let a publish take a number
// that caches already hold.
#include <algorithm>
#include <filesystem>

#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

namespace fs = std::filesystem;

// Empties the new feed folder again (and removes it when the pull made it) unless the
// pull completes.
class pulledFolder {
 public:
  pulledFolder(std::string path, bool made) : path_(std::move(path)), made_(made) {}
  ~pulledFolder() {
    if (kept_) return;
    std::error_code ec;
    if (made_) {
      fs::remove_all(path_, ec);
      return;
    }
    for (const auto& e : fs::directory_iterator(path_, ec)) fs::remove_all(e.path(), ec);
  }
  pulledFolder(const pulledFolder&) = delete;
  pulledFolder& operator=(const pulledFolder&) = delete;
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool made_;
  bool kept_ = false;
};

// What to fetch, from a listing of the whole remote.
pathList wanted(const std::vector<remoteEntry>& listing, bool all) {
  pathList out;
  for (const remoteEntry& e : listing) {
    if (e.folder || ownTemporaryName(slashpath::base(e.path))) continue;
    const bool underReleases = e.path.starts_with("releases/");
    const std::string_view below = underReleases ? std::string_view(e.path).substr(9) : std::string_view();
    const std::size_t slash = below.find('/');
    // A file directly under releases/ counts for the number rule as a folder does.
    const bool needed = e.path == "release.json" ||
                        (underReleases && (slash == std::string_view::npos || below.substr(slash + 1) == "release.sig"));
    // Every file is every path of a feed's own form: nothing else goes to players.
    if (needed || (all && feedPath(e.path))) out.emplace_back(e.path, e.bytes);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Outcome<pullReport> pull(const pullOptions& o, progressLine& progress) {
  const std::string feedPath = fullPathOf(o.feed);
  std::error_code ec;
  const bool existed = fs::exists(fs::symlink_status(feedPath, ec));
  if (existed) {
    if (!fs::is_directory(fs::symlink_status(feedPath, ec))) return refuse(code::kFeedFolder, feedPath + " is not a folder");
    if (!fs::is_empty(feedPath, ec) || ec)
      return refuse(code::kFeedFolder, "the feed folder " + feedPath + " holds files already; a pull makes a new feed folder, so name an empty or new one");
  } else if (Error err = makeFullFolders(feedPath, 0755)) {
    return refuse("cannot make the feed folder " + feedPath + ": " + said(err));
  }
  pulledFolder cleanup(feedPath, !existed);
  // No publish writes into it meanwhile.
  auto lock = lockFolder(feedPath, "pull");
  if (!lock) return std::unexpected(lock.error());
  auto feedRoot = root::open(feedPath);
  if (!feedRoot) return refuse("cannot open the feed folder " + feedPath + ": " + said(feedRoot.error()));

  rcloneRunner rclone({o.rclone, o.remote, "pull", o.timeoutSeconds, "nothing of the pull is kept"}, progress);
  auto listing = listRemote(rclone, "");
  if (!listing) return std::unexpected(listing.error());
  pullReport report;
  for (const remoteEntry& e : *listing) {
    if (e.path.starts_with("releases/")) noteReleaseEntry(report.releases, std::string_view(e.path).substr(9), e.folder, e.bytes);
  }
  // Every name under releases/ first: they are what the number rule reads.
  for (const releaseFolder& f : report.releases) {
    if (!f.folder) continue;
    if (Error err = feedRoot->makeFolders("releases/" + f.name, 0755))
      return refuse("cannot make " + fullJoin(feedPath, "releases/" + f.name) + ": " + said(err));
  }
  const pathList files = wanted(*listing, o.all);
  for (const auto& [path, bytes] : files) report.pulled.add(bytes);
  progress.start("pulling", report.pulled.bytes);
  if (!files.empty()) {
    listFile list(files);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    auto copied = rclone.run({"copy", o.remote, feedPath, "--files-from-raw", list.path(), "--no-traverse"});
    if (!copied) return std::unexpected(copied.error());
    if (copied->status != 0) return refuse(code::kRemote, "the pull from " + o.remote + " failed: " + rclone.why(*copied) + "; nothing of it is kept");
  }
  // What the listing named, with its size: a remote that changed meanwhile is pulled again.
  for (const auto& [path, bytes] : files) {
    auto e = feedRoot->describe(path);
    if (!e || !e->regular() || e->size != bytes)
      return refuse(code::kRemote, o.remote + " changed while it was pulled (" + path + "); nothing of it is kept, pull again");
  }
  progress.finish();
  if (auto body = feedRoot->readAll("release.json")) {
    manifest m;
    if (!json::read(*body, bootstrapRecord(), m, json::mode::lenient) && m.Release != 0) report.current = m.Release;
  }
  report.paths = files;
  report.feed = feedPath;
  cleanup.keep();
  return report;
}

}  // namespace orvane::feedtool
