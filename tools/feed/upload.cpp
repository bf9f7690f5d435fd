// Uploading a feed folder to object storage (any rclone remote) in the order that keeps
// the remote's feed whole for a player who reads it meanwhile: what release.json names
// first, checked on the remote, release.json last. rclone moves the bytes; the tool
// decides what goes when.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

constexpr std::string_view kImmutable = "Cache-Control: public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "Cache-Control: no-cache";

using pathList = std::vector<std::pair<std::string, std::int64_t>>;

// `path` on the remote: "name:" and "name:bucket/" take it as it is, a folder after "/".
std::string onRemote(const std::string& remote, const std::string& path) {
  if (remote.empty() || remote.back() == ':' || remote.back() == '/') return remote + path;
  return remote + "/" + path;
}

// rclone, with its JSON log read for progress and for the words of a failure.
class rcloneRunner {
 public:
  rcloneRunner(std::string program, progressLine& progress) : program_(std::move(program)), progress_(progress) {}

  // Runs `args`; a failure keeps rclone's last error line.
  Outcome<programRun> run(std::vector<std::string> args) {
    args.insert(args.begin(), program_);
    for (const char* a : {"--use-json-log", "--stats", "2s", "--stats-log-level", "NOTICE"}) args.emplace_back(a);
    std::int64_t counted = 0;
    lastError_.clear();
    auto ran = runProgram(args, [&](std::string_view line) {
      nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        if (!line.empty()) lastError_ = std::string(line);
        return;
      }
      if (j.contains("stats") && j["stats"].is_object()) {
        const std::int64_t bytes = j["stats"].value("bytes", std::int64_t{0});
        if (bytes > counted) progress_.add(bytes - counted);
        counted = std::max(counted, bytes);
        return;
      }
      const std::string level = j.value("level", "");
      if (level == "error" || level == "critical" || level == "fatal")
        lastError_ = j.value("object", "") + (j.contains("object") ? ": " : "") + j.value("msg", "");
    });
    if (!ran) return ran;
    if (interrupted()) return refuse(code::kInterrupted, "interrupted");
    return ran;
  }

  std::string why(const programRun& r) const {
    return "rclone ended with status " + std::to_string(r.status) + (lastError_.empty() ? "" : ": " + lastError_);
  }

 private:
  std::string program_;
  progressLine& progress_;
  std::string lastError_;
};

// A list of paths for --files-from-raw, in a temporary file of its own.
class listFile {
 public:
  explicit listFile(const pathList& paths) {
    std::error_code ec;
    path_ = (std::filesystem::temp_directory_path(ec) / ("orvane-feed-upload-" + nonce() + ".list")).string();
    std::ofstream out(path_, std::ios::binary);
    for (const auto& p : paths) out << p.first << '\n';
    ok_ = static_cast<bool>(out.flush());
  }
  ~listFile() { std::remove(path_.c_str()); }
  listFile(const listFile&) = delete;
  listFile& operator=(const listFile&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The feed folder as it will be uploaded: its release, every file but the tool's own
// temporary files, and what release.json names present with its size.
struct localFeed {
  std::uint32_t release = 0;
  std::string releaseJson;
  pathList objects, releases, others;
};

Outcome<localFeed> readFolder(const root& r) {
  localFeed out;
  auto body = r.readAll("release.json");
  if (!body) return refuse("the feed folder " + r.name() + " has no release.json to upload: " + said(body.error()));
  manifest m;
  if (json::read(*body, manifestRecord(), m, json::mode::lenient) || m.Release == 0)
    return refuse("the feed folder's release.json does not read as a release; nothing is uploaded");
  out.release = m.Release;
  out.releaseJson = std::move(*body);

  std::map<std::string, std::int64_t> files;
  std::optional<failure> refused;
  const Error err = r.walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    if (path == "." || found->folder) return walkNext::enter;
    if (ownTemporaryName(slashpath::base(path))) return walkNext::enter;
    if (!found->regular()) {
      refused = failure{fullJoin(r.name(), path) + " is not a regular file; a feed folder holds regular files only"};
      return fail(errCanceled);
    }
    files[path] = found->size;
    return walkNext::enter;
  });
  if (refused) return std::unexpected(*refused);
  if (err) return refuse("cannot read the feed folder " + r.name() + ": " + said(err));

  // A release.json sent ahead of what it names is the partial feed this order avoids;
  // one whose objects are not even here is not sent at all.
  std::vector<std::pair<std::string, entry>> named = namedObjects(m);
  named.emplace_back("releases/" + std::to_string(m.Release) + "/release.sig", entry{"", 64, "", false});
  for (const auto& [path, e] : named) {
    const auto at = files.find(path);
    if (at == files.end() || at->second != e.Bytes)
      return refuse("the feed folder lacks " + path + (at == files.end() ? "" : " as its release names it (" + std::to_string(e.Bytes) + " bytes)") +
                    ", which its release.json names; nothing is uploaded (\"orvane-feed check --deep\" tells what else is amiss)");
  }
  for (const auto& [path, bytes] : files) {
    if (path == "release.json") continue;
    (path.starts_with("objects/") ? out.objects : path.starts_with("releases/") ? out.releases : out.others).emplace_back(path, bytes);
  }
  return out;
}

}  // namespace

Outcome<uploadReport> upload(const uploadOptions& o, progressLine& progress) {
  const std::string feedPath = fullPathOf(o.feed);
  // No publish changes the folder while it is uploaded.
  auto lock = lockFolder(feedPath, "upload");
  if (!lock) return std::unexpected(lock.error());
  auto r = root::open(feedPath);
  if (!r) return refuse("cannot open the feed folder " + feedPath + ": " + said(r.error()));
  auto local = readFolder(*r);
  if (!local) return std::unexpected(local.error());

  uploadReport report;
  report.release = local->release;
  rcloneRunner rclone(o.rclone, progress);
  const std::string remote = o.remote;
  const std::string failedNote = "; the remote's release.json is as it was, and \"orvane-feed upload\" again completes it";

  // What the remote holds already with the same bytes (size, and checksum where the
  // remote keeps one); a remote that is not there yet holds nothing.
  pathList all;
  for (const pathList* l : {&local->objects, &local->releases, &local->others}) all.insert(all.end(), l->begin(), l->end());
  std::set<std::string> same;
  if (!all.empty()) {
    listFile list(all);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    const std::string combined = list.path() + ".combined";
    auto compared = rclone.run({"check", feedPath, remote, "--files-from-raw", list.path(), "--one-way", "--combined", combined});
    if (!compared) return std::unexpected(compared.error());
    std::ifstream in(combined, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("= ")) same.insert(line.substr(2));
    }
    std::remove(combined.c_str());
  }
  // release.json by its bytes: two releases' manifests may have one size.
  auto remoteJson = rclone.run({"cat", onRemote(remote, "release.json")});
  if (!remoteJson) return std::unexpected(remoteJson.error());
  report.releaseJsonCurrent = remoteJson->status == 0 && remoteJson->out == local->releaseJson;

  const auto toSend = [&](const pathList& l) {
    pathList out;
    for (const auto& p : l) {
      if (same.contains(p.first)) {
        report.heldBytes.add(p.second);
      } else {
        out.push_back(p);
      }
    }
    return out;
  };
  const pathList objects = toSend(local->objects), releases = toSend(local->releases), others = toSend(local->others);
  for (const pathList* l : {&objects, &releases, &others}) {
    for (const auto& p : *l) {
      report.sent.push_back(p);
      report.sentBytes.add(p.second);
    }
  }
  if (report.releaseJsonCurrent) {
    report.heldBytes.add(std::ssize(local->releaseJson));
  } else {
    report.sent.emplace_back("release.json", std::ssize(local->releaseJson));
    report.sentBytes.add(std::ssize(local->releaseJson));
  }
  if (o.dryRun) return report;

  progress.start("uploading", report.sentBytes.bytes);
  // Block objects, then releases/ (both immutable), then what else the folder holds
  // (no cache header), one rclone run each, so that a remote that fails stops the
  // upload early; then all of it checked on the remote before release.json goes.
  // rclone checks each file's size, and its checksum where the remote has one, as it
  // sends it; the check finds any file that is not there.
  pathList before = objects;
  before.insert(before.end(), releases.begin(), releases.end());
  before.insert(before.end(), others.begin(), others.end());
  const auto send = [&](const pathList& l, std::string_view header) -> Outcome<void> {
    if (l.empty()) return {};
    listFile list(l);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    std::vector<std::string> args = {"copy", feedPath, remote, "--files-from-raw", list.path(), "--ignore-times", "--no-traverse"};
    if (!header.empty()) args.insert(args.end(), {"--header-upload", std::string(header)});
    auto copied = rclone.run(args);
    if (!copied) return std::unexpected(copied.error());
    if (copied->status != 0) return refuse("the upload of " + l.front().first + " and the rest failed: " + rclone.why(*copied) + failedNote);
    return {};
  };
  if (auto sent = send(objects, kImmutable); !sent) return std::unexpected(sent.error());
  if (auto sent = send(releases, kImmutable); !sent) return std::unexpected(sent.error());
  if (auto sent = send(others, ""); !sent) return std::unexpected(sent.error());
  if (!before.empty()) {
    listFile list(before);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    auto checked = rclone.run({"check", feedPath, remote, "--files-from-raw", list.path(), "--one-way", "--size-only"});
    if (!checked) return std::unexpected(checked.error());
    if (checked->status != 0) return refuse("the remote does not hold what was sent: " + rclone.why(*checked) + failedNote);
  }
  if (!report.releaseJsonCurrent) {
    // Under a temporary name first, then moved into place: a remote that writes in
    // place never shows a part of release.json. The name comes from its content, so
    // that an upload killed between the two steps leaves nothing that the next upload
    // of it does not move away.
    const std::string temporary = onRemote(remote, ".part-" + digestText(sha256Of(local->releaseJson)).substr(0, 16));
    auto copied = rclone.run({"copyto", fullJoin(feedPath, "release.json"), temporary, "--ignore-times", "--header-upload",
                              std::string(kRevalidate)});
    if (!copied) return std::unexpected(copied.error());
    if (copied->status != 0) return refuse("the upload of release.json failed: " + rclone.why(*copied) + failedNote);
    auto moved = rclone.run({"moveto", temporary, onRemote(remote, "release.json"), "--header-upload", std::string(kRevalidate)});
    if (!moved) return std::unexpected(moved.error());
    if (moved->status != 0) return refuse("release.json could not be put in place on the remote: " + rclone.why(*moved) + failedNote);
  }
  progress.finish();
  return report;
}

}  // namespace orvane::feedtool
