// Uploading a feed folder to object storage (any rclone remote) in the order that keeps
// the remote's feed whole for a player who reads it meanwhile: what release.json names
// first, checked on the remote, release.json last. rclone moves the bytes; the tool
// decides what goes when, and sends nothing that the players' program would refuse:
// the folder's release is judged under the players' key, every file is hashed against
// release.json before rclone gets it, and the remote's own release must be one that
// this release may follow.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

constexpr std::string_view kImmutable = "Cache-Control: public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "Cache-Control: no-cache";
constexpr std::int64_t kManifestLimit = 16'777'216;  // what the program reads of release.json

// One file to send and what release.json says of it.
struct named {
  std::string path;
  entry e;
};

// The feed folder as it will be uploaded: its release, judged as the players' program
// judges it, and the paths it names, each there with its size.
struct uploadable {
  std::uint32_t release = 0;
  std::string releaseJson;
  std::vector<named> objects, releases;  // in the order they go
  std::vector<std::string> foreign;
  tally leftBehind;
};

std::vector<feedMode> modesOf(const std::string& world) {
  if (world == "orvane") return {feedMode::bootstrap, feedMode::player};
  if (world == "orvane-local") return {feedMode::local};
  return {};
}

Outcome<uploadable> readFolder(const root& r, const std::string& key) {
  uploadable out;
  auto body = r.readAll("release.json");
  if (!body) return refuse(code::kFeedFolder, "the feed folder " + r.name() + " has no release.json to upload: " + said(body.error()));
  manifest m;
  if (json::read(*body, manifestRecord(), m, json::mode::lenient) || m.Release == 0)
    return refuse(code::kFeedFolder, "the feed folder's release.json does not read as a release; nothing is uploaded");
  const std::string n = std::to_string(m.Release);
  const std::string sigPath = "releases/" + n + "/release.sig";
  auto signature = r.readAll(sigPath);
  if (!signature) return refuse(code::kFeedFolder, "the feed folder lacks " + sigPath + ", which its release.json names; nothing is uploaded");
  if (!ed25519Verify(key, *body, *signature))
    return refuse(code::kSignature, "release " + n + " of the feed folder does not verify under the players' key (" + sigPath +
                                       " over release.json: another key signed it, or release.json was changed after its "
                                       "publish); every player would refuse it, so nothing is uploaded. Publish it again "
                                       "with the players' key");
  // Judged by the program in each mode its world is for; what it names comes from
  // the program's own reading.
  const std::vector<feedMode> modes = modesOf(m.World);
  if (modes.empty()) return refuse(code::kRules, "the feed folder's release " + n + " is of the world \"" + m.World + "\", which no program reads");
  release verdict;
  for (const feedMode mode : modes) {
    auto v = clientVerdict(key, *body, *signature, m.Release, mode);
    if (!v) {
      std::string why = whyRefused(m, mode);
      if (why.empty()) why = said(v.error());
      return refuse(code::kRules, "the program's " + std::string(modeName(mode)) + " rules refuse release " + n +
                                      " of the feed folder: " + why + "; nothing is uploaded");
    }
    verdict = std::move(*v);
  }
  out.release = m.Release;
  out.releaseJson = std::move(*body);

  // A release.json sent ahead of what it names is the partial feed this order avoids;
  // one whose objects are not even here is not sent at all.
  std::vector<std::pair<std::string, entry>> all = namedObjects(verdict);
  all.emplace_back(sigPath, entry{"", 64, digestText(sha256Of(*signature)), false});
  std::set<std::string> paths = {"release.json"};
  for (const auto& [path, e] : all) {
    auto found = r.describe(path);
    if (!found || !found->regular() || found->size != e.Bytes)
      return refuse(code::kFeedFolder, "the feed folder lacks " + path +
                                           (found && found->regular() ? " as its release names it (" + std::to_string(e.Bytes) + " bytes)" : "") +
                                           ", which its release.json names; nothing is uploaded (\"orvane-feed check --deep\" "
                                           "tells what else is amiss)");
    paths.insert(path);
    (path.starts_with("objects/") ? out.objects : out.releases).push_back({path, e});
  }
  std::sort(out.objects.begin(), out.objects.end(), [](const named& a, const named& b) { return a.path < b.path; });
  // The signature last of the release's folder.
  std::stable_sort(out.releases.begin(), out.releases.end(), [](const named& a, const named& b) {
    return std::pair(a.path.ends_with("/release.sig"), a.path) < std::pair(b.path.ends_with("/release.sig"), b.path);
  });

  auto scan = scanFeedFolder(r, paths);
  if (!scan) return std::unexpected(scan.error());
  if (!scan->privateKeys.empty()) {
    failure f = privateKeyFailure(r, scan->privateKeys);
    f.text += "; nothing is uploaded";
    return std::unexpected(f);
  }
  out.foreign = std::move(scan->foreign);
  // What else is of a feed's form (older releases, objects no longer named) stays too:
  // players fetch only what release.json names.
  out.leftBehind = scan->unnamed;
  return out;
}

// The remote's current release, judged against the folder's: the remote may be empty,
// or hold a release of the same key that this one may follow.
Outcome<std::optional<std::uint32_t>> judgeRemote(rcloneRunner& rclone, const uploadOptions& o, const std::string& key,
                                                  const uploadable& local, bool& same) {
  same = false;
  auto body = rclone.run({"cat", onRemote(o.remote, "release.json")});
  if (!body) return std::unexpected(body.error());
  if (absent(*body)) return std::optional<std::uint32_t>();
  if (body->status != 0)
    return refuse(code::kRemote, "cannot read release.json of the remote " + o.remote + " (" + rclone.why(*body) + "); nothing is uploaded");
  const std::string n = std::to_string(local.release);
  const std::string repair = "if the remote is yours and players cannot use it as it is, remove its release.json ("
                             "rclone deletefile " + onRemote(o.remote, "release.json") + ") and upload again";
  manifest m;
  if (std::ssize(body->out) > kManifestLimit || json::read(body->out, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0)
    return refuse(code::kRemoteOtherKey, "the release.json on " + o.remote + " does not read as a release; nothing is uploaded over it (" + repair + ")");
  const std::string at = std::to_string(m.Release);
  const std::string sigPath = "releases/" + at + "/release.sig";
  auto signature = rclone.run({"cat", onRemote(o.remote, sigPath)});
  if (!signature) return std::unexpected(signature.error());
  if (signature->status != 0 && !absent(*signature))
    return refuse(code::kRemote, "cannot read " + sigPath + " of the remote " + o.remote + " (" + rclone.why(*signature) + "); nothing is uploaded");
  if (absent(*signature) || !ed25519Verify(key, body->out, signature->out))
    return refuse(code::kRemoteOtherKey,
                  o.remote + " holds release " + at + ", which does not verify under the players' key (" + sigPath +
                      (absent(*signature) ? " is missing" : " over release.json: another key signed it") +
                      "): the key given is not the one whose players read this remote, or the remote is another feed's. "
                      "Nothing is uploaded; give the players' key (--key-hex, the ORVANE_FEED_KEY_HEX of their build), "
                      "or another remote (" + repair + ")");
  if (m.Release > local.release)
    return refuse(code::kRemoteAhead, o.remote + " holds release " + at + ", above the feed folder's release " + n +
                                          ": players already on " + at + " would get the \"new version\" message and could "
                                          "not play. Nothing is uploaded; publish " + std::to_string(m.Release + 1) +
                                          " or above from a feed folder that holds release " + at);
  if (m.Release == local.release && body->out != local.releaseJson)
    return refuse(code::kRemoteSameNumber, o.remote + " holds release " + at + " with another release.json than the feed "
                                               "folder's: players who have it keep it, since caches keep releases/" + at +
                                               " for good. Nothing is uploaded; publish " + std::to_string(m.Release + 1));
  same = m.Release == local.release;
  return std::optional<std::uint32_t>(m.Release);
}

// Hashes the files to send on threads of their own while rclone sends the ones already
// verified: each batch that rclone takes is what has been verified since the last one
// (at least 64 MiB of it, or all that is left), in the order given, so that a rclone run's start is
// paid for a few large batches.
class verifier {
 public:
  static constexpr std::int64_t kBatch = std::int64_t{64} << 20;

  verifier(const root& r, std::vector<named> files) : r_(r), files_(std::move(files)) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  }
  ~verifier() {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  verifier(const verifier&) = delete;
  verifier& operator=(const verifier&) = delete;

  // The next files verified, in the order given; empty once all are taken, or the
  // failure of the first file found not to verify.
  Outcome<pathList> next() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return failed_ || counted_ == files_.size() || readyBytes_ >= kBatch; });
    if (failed_) return std::unexpected(*failed_);
    pathList out;
    for (; taken_ < counted_; ++taken_) out.emplace_back(files_[taken_].path, files_[taken_].e.Bytes);
    readyBytes_ = 0;
    return out;
  }

 private:
  enum step : char { waiting, done };

  void work() {
    std::vector<char> buffer(1 << 20);
    while (true) {
      std::size_t i = 0;
      {
        std::lock_guard l(m_);
        if (stop_ || failed_ || next_ >= files_.size()) return;
        i = next_++;
      }
      auto checked = verify(files_[i], buffer);
      std::lock_guard l(m_);
      if (!checked) {
        if (!failed_) failed_ = checked.error();
      } else {
        state_[i] = done;
        // Ready are the verified files before the first one that is not.
        for (std::size_t k = counted_; k < files_.size() && state_[k] == done; ++k) {
          readyBytes_ += files_[k].e.Bytes;
          counted_ = k + 1;
        }
      }
      cv_.notify_all();
    }
  }

  Outcome<void> verify(const named& n, std::vector<char>& buffer) {
    const std::string where = fullJoin(r_.name(), n.path);
    const std::string note = "; it and what follows it are not sent, and the remote's release.json is as it was "
                             "(\"orvane-feed check --deep\" of the folder lists every such file)";
    auto f = r_.openRead(n.path);
    if (!f) return refuse("cannot read " + where + ": " + said(f.error()));
    sha256 hash;
    std::int64_t bytes = 0;
    while (bytes <= n.e.Bytes) {
      if (interrupted()) return refuse(code::kInterrupted, "interrupted");
      auto got = (*f)->read(std::span<char>(buffer.data(), buffer.size()));
      if (!got) return refuse("cannot read " + where + ": " + said(got.error()));
      if (*got == 0) break;
      hash.update(std::span<const char>(buffer.data(), *got));
      bytes += static_cast<std::int64_t>(*got);
    }
    if (bytes != n.e.Bytes)
      return refuse(code::kMismatch, where + ": " + std::to_string(bytes) + " bytes where release.json names " +
                                         std::to_string(n.e.Bytes) + note);
    if (const std::string digest = digestText(hash.finish()); digest != n.e.SHA256)
      return refuse(code::kMismatch, where + ": other content than release.json names (SHA-256 " + digest + ", named " +
                                         n.e.SHA256 + ")" + note);
    return {};
  }

  const root& r_;
  const std::vector<named> files_;
  std::vector<step> state_ = std::vector<step>(files_.size(), waiting);
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t next_ = 0;     // the next file to hash
  std::size_t counted_ = 0;  // files before it are verified and counted in readyBytes_
  std::size_t taken_ = 0;    // files before it are handed out
  std::int64_t readyBytes_ = 0;  // of the files counted but not taken
  std::optional<failure> failed_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

Outcome<uploadReport> upload(const uploadOptions& o, progressLine& progress) {
  const std::string feedPath = fullPathOf(o.feed);
  auto key = decodePublicKey(o.keyHex);
  if (!key) return refuse(code::kKey, "the players' key is not the hex of a PEM \"PUBLIC KEY\" block holding an Ed25519 key");
  // No publish changes the folder while it is uploaded.
  auto lock = lockFolder(feedPath, "upload");
  if (!lock) return std::unexpected(lock.error());
  auto r = root::open(feedPath);
  if (!r) return refuse("cannot open the feed folder " + feedPath + ": " + said(r.error()));
  auto local = readFolder(*r, *key);
  if (!local) return std::unexpected(local.error());

  uploadReport report;
  report.release = local->release;
  report.foreign = local->foreign;
  report.leftBehind = local->leftBehind;
  rcloneRunner rclone({o.rclone, o.remote, "upload", o.timeoutSeconds, "the remote's release.json is as it was"}, progress);
  const std::string remote = o.remote;
  const std::string failedNote = "; the remote's release.json is as it was, and \"orvane-feed upload\" again completes it";

  // What the remote holds already with the same bytes (size, and checksum where the
  // remote keeps one), and whether it holds a release.json at all; a remote that is not
  // there yet holds nothing.
  pathList all;
  for (const auto* l : {&local->objects, &local->releases}) {
    for (const named& n : *l) all.emplace_back(n.path, n.e.Bytes);
  }
  std::set<std::string> held;
  bool remoteJson = true;
  {
    pathList asked = all;
    asked.emplace_back("release.json", std::ssize(local->releaseJson));
    listFile list(asked);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    const std::string combined = list.path() + ".combined";
    auto compared = rclone.run({"check", feedPath, remote, "--files-from-raw", list.path(), "--one-way", "--combined", combined});
    if (!compared) return std::unexpected(compared.error());
    std::ifstream in(combined, std::ios::binary);
    std::size_t answered = 0;
    for (std::string line; std::getline(in, line);) {
      ++answered;
      if (line.starts_with("= ")) held.insert(line.substr(2));
      if (line == "+ release.json") remoteJson = false;
    }
    std::remove(combined.c_str());
    // Differences end rclone's check with a status of its own; a check that did not
    // reach every file is a failure, unless the remote's folder is not there at all.
    if (compared->status != 0 && answered < asked.size() && !absent(*compared))
      return refuse(code::kRemote, "cannot compare the feed folder with the remote " + remote + " (" + rclone.why(*compared) +
                                       "); nothing is uploaded");
    if (absent(*compared)) remoteJson = false;
    held.erase("release.json");
  }

  // The remote's own release, before anything is sent.
  if (remoteJson) {
    bool same = false;
    auto remoteRelease = judgeRemote(rclone, o, *key, *local, same);
    if (!remoteRelease) return std::unexpected(remoteRelease.error());
    report.remoteRelease = *remoteRelease;
    report.releaseJsonCurrent = same;
  }

  std::vector<named> toSend;
  for (const auto* l : {&local->objects, &local->releases}) {
    for (const named& n : *l) {
      if (held.contains(n.path)) {
        report.heldBytes.add(n.e.Bytes);
      } else {
        toSend.push_back(n);
        report.sent.emplace_back(n.path, n.e.Bytes);
        report.sentBytes.add(n.e.Bytes);
      }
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
  // Block objects, then releases/, all immutable, in batches of what has been verified
  // meanwhile; rclone checks each file's size, and its checksum where the remote has
  // one, as it sends it. Then all of it checked on the remote before release.json goes.
  if (!toSend.empty()) {
    verifier verified(*r, toSend);
    while (true) {
      auto batch = verified.next();
      if (!batch) return std::unexpected(batch.error());
      if (batch->empty()) break;
      // Block objects and the release's folder in runs of their own: a remote that
      // fails on the objects stops the upload before the rest.
      for (auto from = batch->begin(); from != batch->end();) {
        const bool objects = from->first.starts_with("objects/");
        const auto to = std::find_if(from, batch->end(), [&](const auto& p) { return p.first.starts_with("objects/") != objects; });
        listFile list(pathList(from, to));
        if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
        // The check before told what the remote lacks: no look at each file again.
        auto copied = rclone.run({"copy", feedPath, remote, "--files-from-raw", list.path(), "--no-traverse", "--no-check-dest",
                                  "--header-upload", std::string(kImmutable)});
        if (!copied) return std::unexpected(copied.error());
        if (copied->status != 0)
          return refuse(code::kRemote, "the upload of " + from->first + " and the rest to " + remote + " failed: " +
                                           rclone.why(*copied) + failedNote);
        from = to;
      }
    }
  }
  if (!all.empty()) {
    listFile list(all);
    if (!list.ok()) return refuse("cannot write the list of files to " + list.path());
    auto checked = rclone.run({"check", feedPath, remote, "--files-from-raw", list.path(), "--one-way", "--size-only"});
    if (!checked) return std::unexpected(checked.error());
    if (checked->status != 0)
      return refuse(code::kRemote, remote + " does not hold what was sent: " + rclone.why(*checked) + failedNote);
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
    if (copied->status != 0)
      return refuse(code::kRemote, "the upload of release.json to " + remote + " failed: " + rclone.why(*copied) + failedNote);
    auto moved = rclone.run({"moveto", temporary, onRemote(remote, "release.json"), "--header-upload", std::string(kRevalidate)});
    if (!moved) return std::unexpected(moved.error());
    if (moved->status != 0)
      return refuse(code::kRemote, "release.json could not be put in place on " + remote + ": " + rclone.why(*moved) + failedNote);
  }
  progress.finish();
  return report;
}

}  // namespace orvane::feedtool
