// Publishing a release: the manifest built from a folder, judged by the program's own
// feed client in every mode the release is meant for, and only then written, each
// file under a temporary name and renamed into place, release.json last.
#include <algorithm>
#include <filesystem>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/slashpath.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace fs = std::filesystem;

std::string fullPathOf(const std::string& path) {
  std::error_code ec;
  std::string out = fs::absolute(path, ec).lexically_normal().string();
  if (ec) out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

Outcome<void> writePrivateFile(const std::string& path, std::string_view bytes) {
  const std::string full = fullPathOf(path);
  const fs::path p(full);
  auto folder = root::open(p.parent_path().string());
  if (!folder) return refuse("cannot open the folder of " + full + ": " + said(folder.error()));
  const std::string name = p.filename().string();
  auto created = folder->createExclusive(name, 0600);
  if (!created) {
    if (existsAlready(created.error())) return refuse(full + " exists already; the tool never overwrites a key");
    return refuse("cannot create " + full + ": " + said(created.error()));
  }
  Error err = (*created)->write(std::span<const char>(bytes.data(), bytes.size()));
  if (!err) err = (*created)->flush();
  if (!err) err = (*created)->close();
  if (err) {
    (void)(*created)->close();
    (void)folder->remove(name);
    return refuse("cannot write " + full + ": " + said(err));
  }
  return {};
}

namespace {

constexpr std::string_view kPlaceholderDigest = "0000000000000000000000000000000000000000000000000000000000000000";

// One file that goes to the feed: its entry (Path as named in the manifest), where its
// bytes are, and its block list once hashed.
struct item {
  entry e;
  std::shared_ptr<const root> from;
  std::string fromPath;
  bool launcher = false;
  bool blocked = false;
  std::vector<std::string> blocks;
};

std::string shown(const root& r, const std::string& path) { return fullJoin(r.name(), path); }

// The regular files of the source folder, refusing links and special files.
Outcome<std::vector<item>> scanSource(const std::shared_ptr<const root>& from) {
  std::vector<item> out;
  std::optional<failure> refused;
  const auto stop = [&](std::string_view kind, std::string text) -> Result<walkNext> {
    refused = failure{std::move(text), {}, kind};
    return fail(errCanceled);
  };
  const Error err = from->walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return stop("io", "cannot read " + shown(*from, path) + ": " + said(found.error()));
    if (path == "." || found->folder) return walkNext::enter;
    if (found->link())
      return stop(code::kSource, shown(*from, path) + " is a symbolic link; a feed holds regular files only (put the file itself there)");
    if (!found->regular()) return stop(code::kSource, shown(*from, path) + " is not a regular file (a pipe, socket or device)");
    std::error_code ec;
    const auto perms = fs::symlink_status(shown(*from, path), ec).permissions();
    item i;
    i.e = entry{path, found->size, std::string(kPlaceholderDigest), !ec && (perms & fs::perms::owner_exec) != fs::perms::none};
    i.from = from;
    i.fromPath = path;
    out.push_back(std::move(i));
    return walkNext::enter;
  });
  if (refused) return std::unexpected(*refused);
  if (err) return refuse("cannot read the folder " + from->name() + ": " + said(err));
  std::sort(out.begin(), out.end(), [](const item& a, const item& b) { return a.e.Path < b.e.Path; });
  return out;
}

Outcome<item> launcherItem(const std::string& path) {
  const fs::path full(fullPathOf(path));
  auto folder = root::open(full.parent_path().string());
  if (!folder) return refuse("cannot open the folder of the launcher " + full.string() + ": " + said(folder.error()));
  item i;
  i.from = std::make_shared<const root>(std::move(*folder));
  i.fromPath = full.filename().string();
  auto e = i.from->describe(i.fromPath);
  if (!e) return refuse("cannot read the launcher " + full.string() + ": " + said(e.error()));
  if (!e->regular()) return refuse(code::kSource, "the launcher " + full.string() + " is not a regular file");
  i.e = entry{i.fromPath, e->size, std::string(kPlaceholderDigest), true};
  i.launcher = true;
  return i;
}

// The manifest that `items` make, with their digests and block lists as they stand.
manifest manifestOf(const publishOptions& o, const std::vector<item>& items, bool blockLists) {
  manifest m;
  m.Schema = 1;
  m.World = o.world;
  m.Episode = o.episode;
  m.State = "ready";
  m.Release = o.release;
  m.FilesBase = "releases/" + std::to_string(o.release) + "/files/";
  m.Notice = o.notice;
  for (const item& i : items) {
    (i.launcher ? m.Launchers : m.Files).push_back(i.e);
    if (!i.blocked) continue;
    if (!m.Blocks) m.Blocks.emplace();
    (*m.Blocks)[i.e.Path] = blockLists ? i.blocks
                                       : std::vector<std::string>(static_cast<std::size_t>((i.e.Bytes + kBlockSize - 1) / kBlockSize),
                                                                  std::string(kPlaceholderDigest));
  }
  return m;
}

bool sameEntries(const std::vector<entry>& a, const std::vector<entry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const entry& x, const entry& y) {
    return x.Path == y.Path && x.Bytes == y.Bytes && x.SHA256 == y.SHA256 && x.Executable == y.Executable;
  });
}

struct signedBody {
  std::string body;
  std::string signature;
  release verified;
};

// Writes, signs and hands `m` to the program's feed client in each mode; the first
// refusal ends it with the rule that refused, in words.
Outcome<signedBody> judged(const manifest& m, const signingKey& key, const std::string& publicKey,
                           const std::vector<feedMode>& modes) {
  auto body = manifestBody(m);
  if (!body) return std::unexpected(body.error());
  auto signature = key.sign(*body);
  if (!signature) return std::unexpected(signature.error());
  signedBody out{std::move(*body), std::move(*signature), {}};
  for (const feedMode mode : modes) {
    auto r = clientVerdict(publicKey, out.body, out.signature, m.Release, mode);
    if (!r) {
      std::string why = whyRefused(m, mode);
      if (why.empty()) why = said(r.error());
      return refuse(code::kRules, "refused by the program's " + std::string(modeName(mode)) + " rules: " + why);
    }
    // The program must read back exactly what was meant.
    const bool same = mode == feedMode::bootstrap ? sameEntries(r->Launchers, m.Launchers)
                                                  : sameEntries(r->Files, m.Files) && sameEntries(r->Launchers, m.Launchers);
    if (!same || r->Release != m.Release) return refuse(code::kRules, "the program reads another manifest than the one written");
    out.verified = std::move(*r);
  }
  return out;
}

// The feed's current release: its number and exact bytes.
struct currentRelease {
  std::uint32_t number = 0;
  std::string body;
};

Outcome<std::optional<currentRelease>> readCurrent(const root& feedRoot) {
  auto e = feedRoot.describe("release.json");
  if (!e) {
    if (notExist(e.error())) return std::optional<currentRelease>();
    return refuse("cannot read the feed's release.json: " + said(e.error()));
  }
  if (!e->regular()) return refuse(code::kFeedFolder, "the feed's release.json is not a regular file");
  auto body = feedRoot.readAll("release.json");
  if (!body) return refuse("cannot read the feed's release.json: " + said(body.error()));
  manifest m;
  if (json::read(*body, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0)
    return refuse(code::kFeedFolder, "the feed's release.json has no release number the tool can read; it publishes nothing over it");
  return currentRelease{m.Release, std::move(*body)};
}

// Passes what is read on to a temporary file.
class teeReader final : public reader {
 public:
  teeReader(reader& source, file& out) : source_(source), out_(out) {}
  Result<std::size_t> read(std::span<char> buf) override {
    auto n = source_.read(buf);
    if (n && *n > 0) {
      if (Error err = out_.write(std::span<const char>(buf.data(), *n))) return fail(err);
    }
    return n;
  }

 private:
  reader& source_;
  file& out_;
};

// Whether the feed holds `expected` at `path` already (the program's own file check).
Outcome<bool> held(const root& r, const std::string& path, const entry& expected) {
  auto valid = verifyFile(r, path, expected);
  if (!valid) return refuse("cannot read " + shown(r, path) + ": " + said(valid.error()));
  return *valid;
}

// What a publish has put into the feed, so that a failure takes it out again. Files go
// in under a temporary name beside their place; payload files wait there until the
// release is judged with their digests, block objects (named by their content) go to
// their names at once. Nothing is flushed while bytes flow: the file system is flushed
// once before the signature and release.json, which commit the release.
class writeLog {
 public:
  explicit writeLog(const root& r) : r_(r) {}
  ~writeLog() {
    if (committed_) return;
    for (const auto& s : staged_) (void)r_.remove(s.first);
    for (auto f = files_.rbegin(); f != files_.rend(); ++f) (void)r_.remove(*f);
    for (auto d = folders_.rbegin(); d != folders_.rend(); ++d) (void)r_.remove(*d);
  }
  void commit() { committed_ = true; }

  // Makes the missing folders of `folder` (permission 0755 under the tool's umask).
  Outcome<void> folders(const std::string& folder) {
    if (folder == "." || made_.contains(folder)) return {};
    std::string at;
    for (std::size_t start = 0; start <= folder.size();) {
      const std::size_t end = std::min(folder.find('/', start), folder.size());
      at = folder.substr(0, end);
      start = end + 1;
      if (made_.contains(at)) continue;
      auto e = r_.describe(at);
      if (e) {
        if (e->link() || !e->folder) return refuse(code::kFeedFolder, shown(r_, at) + " is not a folder");
        made_.insert(at);
        continue;
      }
      if (!notExist(e.error())) return refuse("cannot read " + shown(r_, at) + ": " + said(e.error()));
      if (Error err = r_.makeFolder(at, 0755)) return refuse("cannot make " + shown(r_, at) + ": " + said(err));
      folders_.push_back(at);
      made_.insert(at);
    }
    return {};
  }

  // Copies `source` (at most `limit` + 1 bytes) to a temporary name beside `path`,
  // hashing what it copies; `commitStaged` renames it into place.
  Outcome<streamDigest> stage(const std::string& path, reader& source, std::int64_t limit, progressLine& progress) {
    auto out = create(path);
    if (!out) return std::unexpected(out.error());
    teeReader tee(source, *out->second);
    auto written = digestOf(tee, limit, false, progress);
    Error err = written ? out->second->close() : Error();
    if (!written || err) {
      (void)out->second->close();
      (void)r_.remove(out->first);
      if (!written && matches(written.error(), errCanceled)) return refuse(code::kInterrupted, "interrupted");
      return refuse("cannot write " + shown(r_, path) + ": " + said(written ? err : written.error()));
    }
    staged_.emplace_back(out->first, path);
    return *written;
  }

  // Puts `bytes` at `path` through a temporary name; `flush` makes it durable before
  // the rename (the commits), otherwise `flushAll` does later.
  Outcome<void> put(const std::string& path, std::span<const char> bytes, bool flush) {
    auto out = create(path);
    if (!out) return std::unexpected(out.error());
    const bool existed = static_cast<bool>(r_.describe(path));
    Error err = out->second->write(bytes);
    if (!err && flush) err = out->second->flush();
    if (!err) err = out->second->close();
    if (!err) err = flush ? r_.rename(out->first, path) : r_.renameUnflushed(out->first, path);
    if (err && matches(err, errUnflushed)) {
      // In place, not flushed: taken out like the rest if the publish fails.
      if (!existed) files_.push_back(path);
      return refuse("cannot write " + shown(r_, path) + ": " + said(err));
    }
    if (err) {
      (void)out->second->close();
      (void)r_.remove(out->first);
      return refuse("cannot write " + shown(r_, path) + ": " + said(err));
    }
    if (!existed) files_.push_back(path);
    if (!flush) unflushed_ = true;
    return {};
  }

  // `bytes` complete and flushed under a temporary name beside `path`, which the caller
  // renames into place; a failure before then takes it out.
  Outcome<std::string> prepare(const std::string& path, std::span<const char> bytes) {
    auto out = create(path);
    if (!out) return std::unexpected(out.error());
    staged_.emplace_back(out->first, path);
    Error err = out->second->write(bytes);
    if (!err) err = out->second->flush();
    if (!err) err = out->second->close();
    if (err) return refuse("cannot write " + shown(r_, out->first) + ": " + said(err));
    return out->first;
  }

  // The staged payload files to their places.
  Outcome<void> commitStaged() {
    for (auto s = staged_.begin(); s != staged_.end();) {
      const auto& [temporary, path] = *s;
      auto before = r_.describe(path);
      if (before && !before->regular()) return refuse(code::kFeedFolder, shown(r_, path) + " is not a regular file");
      if (Error err = r_.renameUnflushed(temporary, path)) return refuse("cannot write " + shown(r_, path) + ": " + said(err));
      if (!before) files_.push_back(path);
      unflushed_ = true;
      s = staged_.erase(s);
    }
    return {};
  }

  // Every file and name written without a flush, to stable storage at once: by now the
  // system has written most of the bytes back.
  Outcome<void> flushAll() {
    if (!unflushed_) return {};
    if (auto done = flushFileSystem(r_.name()); !done) return done;
    unflushed_ = false;
    return {};
  }

 private:
  Outcome<std::pair<std::string, std::unique_ptr<file>>> create(const std::string& path) {
    const std::string folder = slashpath::parent(path);
    if (auto made = folders(folder); !made) return std::unexpected(made.error());
    const std::string temporary = slashpath::join(folder, ".part-" + nonce());
    auto created = r_.createExclusive(temporary, 0644);
    if (!created) return refuse("cannot create " + shown(r_, temporary) + ": " + said(created.error()));
    return std::pair{temporary, std::move(*created)};
  }

  const root& r_;
  std::vector<std::pair<std::string, std::string>> staged_;  // temporary name, place
  std::vector<std::string> files_;                           // new names, for a failure
  std::vector<std::string> folders_;
  bool unflushed_ = false;
  std::set<std::string> made_;
  bool committed_ = false;
};

// Reads every source file once: hashes it whole and, for a file with a block list,
// block by block; when writing, copies it on the way (payload files to a temporary
// name, blocks the feed lacks to their objects). `feedRoot` is the feed when there is
// one yet, to tell which blocks it holds.
class onePass {
 public:
  onePass(const root* feedRoot, writeLog* log, changeSummary& c, progressLine& progress)
      : feed_(feedRoot), log_(log), c_(c), progress_(progress) {}

  Outcome<void> run(std::vector<item>& items, const std::string& base) {
    std::int64_t total = 0;
    for (const item& i : items) total += i.e.Bytes;
    progress_.start(log_ ? "hashing and writing" : "hashing", total);
    for (item& i : items) {
      progress_.file(i.e.Path, i.e.Bytes);
      auto f = i.from->openRead(i.fromPath);
      if (!f) return refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + said(f.error()));
      auto done = i.blocked ? blocks(i, **f) : whole(i, **f, base);
      if (!done) return done;
    }
    progress_.finish();
    return {};
  }

 private:
  Outcome<void> whole(item& i, file& f, const std::string& base) {
    Outcome<streamDigest> d = refuse("");
    if (log_) {
      d = log_->stage(base + i.e.Path, f, i.e.Bytes, progress_);
    } else if (auto read = digestOf(f, i.e.Bytes, false, progress_); read) {
      d = std::move(*read);
    } else {
      d = matches(read.error(), errCanceled) ? refuse(code::kInterrupted, "interrupted")
                                             : refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + said(read.error()));
    }
    if (!d) return std::unexpected(d.error());
    if (d->bytes != i.e.Bytes) return refuse(code::kSource, shown(*i.from, i.fromPath) + " changed while it was read");
    i.e.SHA256 = d->sha256;
    return {};
  }

  // Reading and the file's own hash on this thread; each block's hash, the check of
  // the feed's copy and the write of a new object on a second one, so that the disk
  // writes back one block while the next is read and hashed.
  Outcome<void> blocks(item& i, file& f) {
    if (log_) {
      if (auto made = log_->folders("objects"); !made) return made;
    }
    constexpr std::size_t kBuffers = 3;
    buffers_.resize(kBuffers);
    for (auto& b : buffers_) b.resize(static_cast<std::size_t>(kBlockSize));
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, std::size_t>> full;  // buffer, bytes
    std::vector<std::size_t> empty = {0, 1, 2};
    bool closed = false;
    std::optional<failure> failed;
    i.blocks.clear();
    std::thread worker([&] {
      while (true) {
        std::pair<std::size_t, std::size_t> job;
        bool skip = false;
        {
          std::unique_lock l(m);
          cv.wait(l, [&] { return !full.empty() || closed; });
          if (full.empty()) return;
          job = full.front();
          full.pop_front();
          skip = failed.has_value();
        }
        Outcome<void> done;
        if (!skip) done = object(std::span<const char>(buffers_[job.first].data(), job.second), i);
        {
          std::lock_guard l(m);
          if (!done && !failed) failed = done.error();
          empty.push_back(job.first);
        }
        cv.notify_all();
      }
    });
    sha256 whole;
    Outcome<void> result;
    for (std::int64_t offset = 0; offset < i.e.Bytes; offset += kBlockSize) {
      if (interrupted()) {
        result = refuse(code::kInterrupted, "interrupted");
        break;
      }
      std::size_t b = 0;
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return !empty.empty() || failed; });
        if (failed) break;
        b = empty.back();
        empty.pop_back();
      }
      const std::span<char> block(buffers_[b].data(), static_cast<std::size_t>(std::min(kBlockSize, i.e.Bytes - offset)));
      auto n = readFully(f, block, offset);
      if (!n || *n != block.size()) {
        result = !n ? refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + said(n.error()))
                    : refuse(code::kSource, shown(*i.from, i.fromPath) + " changed while it was read");
        std::lock_guard l(m);
        empty.push_back(b);
        break;
      }
      whole.update(block);
      progress_.add(std::ssize(block));
      {
        std::lock_guard l(m);
        full.emplace_back(b, block.size());
      }
      cv.notify_all();
    }
    {
      std::lock_guard l(m);
      closed = true;
    }
    cv.notify_all();
    worker.join();
    if (!result) return result;
    if (failed) return std::unexpected(*failed);
    char past = 0;
    auto more = f.readAt(std::span<char>(&past, 1), i.e.Bytes);
    if (!more || *more != 0) return refuse(code::kSource, shown(*i.from, i.fromPath) + " changed while it was read");
    i.e.SHA256 = digestText(whole.finish());
    return {};
  }

  // One block of `i`, in the file's order: its digest, and its object unless the feed
  // holds it or the release named it before.
  Outcome<void> object(std::span<const char> block, item& i) {
    const entry e{"", std::ssize(block), digestText(sha256Of(std::string_view(block.data(), block.size()))), false};
    i.blocks.push_back(e.SHA256);
    if (!seen_.insert(e.SHA256).second) return {};
    const std::string path = "objects/" + e.SHA256 + ".bin";
    bool there = false;
    if (feed_) {
      auto found = held(*feed_, path, e);
      if (!found) return std::unexpected(found.error());
      there = *found;
    }
    if (there) {
      c_.objectsReused.add(e.Bytes);
      return {};
    }
    c_.objectsNew.add(e.Bytes);
    c_.writes.emplace_back(path, e.Bytes);
    if (log_) return log_->put(path, block, false);
    return {};
  }

  static Result<std::size_t> readFully(file& f, std::span<char> into, std::int64_t offset) {
    std::size_t got = 0;
    while (got < into.size()) {
      auto n = f.readAt(into.subspan(got), offset + static_cast<std::int64_t>(got));
      if (!n) return n;
      if (*n == 0) break;
      got += *n;
    }
    return got;
  }

  const root* feed_;
  writeLog* log_;
  changeSummary& c_;
  progressLine& progress_;
  std::vector<std::vector<char>> buffers_;
  std::set<std::string> seen_;
};

// Files added, removed and changed against the feed's current release.
void compare(const std::vector<item>& items, const std::optional<currentRelease>& current, changeSummary& c) {
  std::map<std::string, entry> before;
  if (current) {
    manifest m;
    // Any manifest the tool can read: a release of either world.
    if (!json::read(current->body, manifestRecord(), m, json::mode::lenient)) {
      c.against = m.Release;
      for (const auto* list : {&m.Files, &m.Launchers}) {
        for (const entry& e : *list) before[e.Path] = e;
      }
    }
  }
  for (const item& i : items) {
    const auto at = before.find(i.e.Path);
    if (at == before.end()) {
      c.added.push_back(i.e.Path);
      c.addedBytes.add(i.e.Bytes);
      continue;
    }
    const entry& old = at->second;
    if (old.Bytes != i.e.Bytes || old.SHA256 != i.e.SHA256 || old.Executable != i.e.Executable) {
      c.changed.push_back(i.e.Path);
      c.changedBytes.add(i.e.Bytes);
    } else {
      c.sameBytes.add(i.e.Bytes);
    }
    before.erase(at);
  }
  for (const auto& [path, e] : before) {
    c.removed.push_back(path);
    c.removedBytes.add(e.Bytes);
  }
  std::sort(c.added.begin(), c.added.end());
  std::sort(c.changed.begin(), c.changed.end());
}

// Every path the release writes, in the order an upload sends them.
void writesInOrder(const std::vector<item>& items, const signedBody& s, std::uint32_t n, changeSummary& c) {
  std::vector<std::pair<std::string, std::int64_t>> objects(c.writes.begin(), c.writes.end());
  std::sort(objects.begin(), objects.end());
  std::vector<std::pair<std::string, std::int64_t>> files;
  const std::string base = "releases/" + std::to_string(n) + "/files/";
  for (const item& i : items) {
    if (!i.blocked) files.emplace_back(base + i.e.Path, i.e.Bytes);
  }
  std::sort(files.begin(), files.end());
  c.writes = std::move(objects);
  c.writes.insert(c.writes.end(), files.begin(), files.end());
  c.writes.emplace_back("releases/" + std::to_string(n) + "/release.sig", std::ssize(s.signature));
  c.writes.emplace_back("release.json", std::ssize(s.body));
  for (const auto& w : c.writes) c.upload.add(w.second);
}

// Refuses every payload name that the program's path rule refuses, all in one go.
Outcome<void> checkNames(const std::vector<item>& items, const std::string& folder) {
  constexpr std::size_t kShown = 20;
  std::vector<std::string> paths;
  for (const item& i : items) {
    if (!i.launcher) paths.push_back(i.e.Path);
  }
  std::size_t found = 0;
  const auto bad = refusedNames(paths, kShown, found);
  if (found == 0) return {};
  if (found == 1)
    return refuse(code::kNames, "the path \"" + bad[0].path + "\" is refused by the program's path rule: " + bad[0].reason);
  failure f{std::to_string(found) + " names in " + folder + " are refused by the program's path rule" +
                (found > bad.size() ? " (the first " + std::to_string(bad.size()) + " below)" : "") + ":",
            {},
            code::kNames};
  for (const refusedName& b : bad) f.details.push_back("\"" + b.path + "\": " + b.reason);
  return std::unexpected(f);
}

}  // namespace

Outcome<publishReport> publish(const publishOptions& o, progressLine& progress) {
  std::vector<feedMode> modes;
  if (o.world == "orvane") {
    modes = {feedMode::bootstrap, feedMode::player};
  } else if (o.world == "orvane-local") {
    modes = {feedMode::local};
  } else {
    return refuse(code::kRules, "the world is \"orvane\" (the players' program) or \"orvane-local\" (a local channel), not \"" + o.world + "\"");
  }
  auto key = signingKey::load(o.key, o.passphrase);
  if (!key) return std::unexpected(key.error());
  auto publicKey = key->publicKey();
  if (!publicKey) return std::unexpected(publicKey.error());

  const std::string feedPath = fullPathOf(o.feed);
  const std::string fromPath = fullPathOf(o.from);
  if (feedPath == fromPath || feedPath.starts_with(fromPath + "/"))
    return refuse(code::kFeedFolder, "the feed folder " + feedPath + " is inside the source folder " + fromPath);

  // A feed folder that is there is locked at once; a new one when it is made.
  std::optional<folderLock> lock;
  std::optional<root> feedRoot;
  std::optional<currentRelease> current;
  std::vector<std::uint32_t> unfinished;
  const auto openFeed = [&]() -> Outcome<void> {
    auto held = lockFolder(feedPath, "publish");
    if (!held) return std::unexpected(held.error());
    lock.emplace(std::move(*held));
    auto r = root::open(feedPath);
    if (!r) return refuse("cannot open the feed folder " + feedPath + ": " + said(r.error()));
    feedRoot.emplace(std::move(*r));
    auto c = readCurrent(*feedRoot);
    if (!c) return std::unexpected(c.error());
    current = std::move(*c);
    if (current) {
      const std::string keyName = o.key == "-" ? "read from standard input" : o.key;
      if (auto signedBy = keySignedCurrent(*feedRoot, current->number, current->body, *key, keyName); !signedBy)
        return signedBy;
    }
    if (current && o.release < current->number)
      return refuse(code::kReleaseNumber, "release " + std::to_string(o.release) + " is below the feed's current release " +
                    std::to_string(current->number) + "; publish " + std::to_string(current->number + 1) + " or above");
    const auto currentNumber = current ? std::optional(current->number) : std::nullopt;
    auto left = unfinishedReleases(*feedRoot, currentNumber, *publicKey);
    if (!left) return std::unexpected(left.error());
    unfinished = std::move(*left);
    return aboveEveryRelease(*feedRoot, o.release, currentNumber, unfinished);
  };
  std::error_code ec;
  if (fs::is_directory(feedPath, ec)) {
    if (auto opened = openFeed(); !opened) return std::unexpected(opened.error());
  }

  auto from = root::open(fromPath);
  if (!from) return refuse("cannot open the folder " + fromPath + ": " + said(from.error()));
  auto items = scanSource(std::make_shared<const root>(std::move(*from)));
  if (!items) return std::unexpected(items.error());
  if (auto names = checkNames(*items, fromPath); !names) return std::unexpected(names.error());
  for (const std::string& path : o.launchers) {
    auto l = launcherItem(path);
    if (!l) return std::unexpected(l.error());
    items->push_back(std::move(*l));
  }
  // Launchers by name too, whatever the order of the options: the same release makes
  // the same bytes.
  std::sort(std::find_if(items->begin(), items->end(), [](const item& i) { return i.launcher; }), items->end(),
            [](const item& a, const item& b) { return a.e.Path < b.e.Path; });
  const bool player = std::find(modes.begin(), modes.end(), feedMode::player) != modes.end();
  publishReport report;
  for (item& i : *items) {
    i.blocked = player && !i.launcher && i.e.Bytes > kBlockSize;
    report.payloadBytes += i.e.Bytes;
  }

  // Every rule but the digests' values is judged before a byte is hashed or written.
  if (auto early = judged(manifestOf(o, *items, false), *key, *publicKey, modes); !early)
    return std::unexpected(early.error());

  // The feed's current release again writes nothing, whatever it turns out to be; a
  // dry run never writes.
  const bool sameNumber = current && current->number == o.release;
  const bool writing = !o.dryRun && !sameNumber;
  if (writing && !feedRoot) {
    if (Error err = makeFullFolders(feedPath, 0755)) return refuse("cannot make the feed folder " + feedPath + ": " + said(err));
    if (auto opened = openFeed(); !opened) return std::unexpected(opened.error());
  }
  changeSummary& changes = report.changes;
  if (feedRoot && !sameNumber) {
    // What a killed publish left, under the lock that says none runs now: the release
    // folder of this number first, then temporary files that no release names.
    if (std::find(unfinished.begin(), unfinished.end(), o.release) != unfinished.end()) {
      changes.unfinished = o.release;
      if (writing) {
        if (auto removed = removeUnfinished(*feedRoot, o.release); !removed) return std::unexpected(removed.error());
      }
    }
    auto left = findLeftovers(*feedRoot, unfinished);
    if (!left) return std::unexpected(left.error());
    changes.leftovers = std::move(*left);
    for (const leftover& l : changes.leftovers) {
      if (!writing) break;
      if (Error err = feedRoot->remove(l.path); err && !notExist(err) && !matches(err, errUnflushed))
        return refuse("cannot remove " + shown(*feedRoot, l.path) + ": " + said(err));
    }
  }

  std::optional<writeLog> log;
  if (writing) log.emplace(*feedRoot);
  const std::string base = "releases/" + std::to_string(o.release) + "/files/";
  onePass pass(feedRoot ? &*feedRoot : nullptr, log ? &*log : nullptr, changes, progress);
  if (auto read = pass.run(*items, base); !read) return std::unexpected(read.error());
  auto s = judged(manifestOf(o, *items, true), *key, *publicKey, modes);
  if (!s) return std::unexpected(s.error());

  if (sameNumber) {
    // Ed25519 signatures are deterministic: the same folder gives the same bytes.
    auto signature = feedRoot->readAll("releases/" + std::to_string(o.release) + "/release.sig");
    if (current->body != s->body || !signature || *signature != s->signature)
      return refuse(code::kSameNumber, "release " + std::to_string(o.release) + " is the feed's current release with other content; publish " +
                    std::to_string(o.release + 1));
    report.published = std::move(s->verified);
    report.unchanged = true;
    report.changes = changeSummary{};
    report.changes.against = o.release;
    report.changes.sameBytes.count = static_cast<int>(items->size());
    report.changes.sameBytes.bytes = report.payloadBytes;
    // A publish whose flush failed after its commit is made durable by running it again.
    if (!o.dryRun) {
      if (auto done = flushFileSystem(feedRoot->name()); !done) return std::unexpected(done.error());
    }
    return report;
  }
  compare(*items, current, changes);
  writesInOrder(*items, *s, o.release, changes);

  if (log) {
    // Everything before the signature, and release.json last: a player who reads the
    // feed meanwhile sees the old release or the whole new one.
    const std::string n = std::to_string(o.release);
    const auto bytes = [](const std::string& text) { return std::span<const char>(text.data(), text.size()); };
    if (auto done = log->commitStaged(); !done) return std::unexpected(done.error());
    if (auto done = log->flushAll(); !done) return std::unexpected(done.error());
    if (interrupted()) return refuse(code::kInterrupted, "interrupted");
    // release.json waits, complete and flushed, under its temporary name while the
    // signature goes in: a publish killed between the two is known by it.
    auto json = log->prepare("release.json", bytes(s->body));
    if (!json) return std::unexpected(json.error());
    if (auto done = log->put("releases/" + n + "/release.sig", bytes(s->signature), true); !done) return std::unexpected(done.error());
    // The rename that commits. From here on nothing that release.json names is removed.
    const Error err = feedRoot->rename(*json, "release.json");
    if (!err || matches(err, errUnflushed)) log->commit();
    if (err && matches(err, errUnflushed))
      return refuse(code::kDurability, "release " + n + " is in place in " + feedRoot->name() + " (release.json names it), but "
                    "flushing the feed folder to disk failed: " + said(err) + "; whether it survives a power loss is not "
                    "known: run \"orvane-feed check --deep\" on the folder, and this publish again to flush it");
    if (err) return refuse("cannot write " + shown(*feedRoot, "release.json") + ": " + said(err));
  }
  report.published = std::move(s->verified);
  return report;
}

}  // namespace orvane::feedtool
