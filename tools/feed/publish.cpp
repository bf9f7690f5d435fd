// Publishing a release: the manifest built from a folder, judged by the program's own
// feed client in every mode the release is meant for, and only then written, each
// file under a temporary name and renamed into place, release.json last.
#include <algorithm>
#include <filesystem>
#include <set>

#include "launcher/install.h"
#include "launcher/player.h"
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
  if (!folder) return refuse("cannot open the folder of " + full + ": " + describe(folder.error()));
  const std::string name = p.filename().string();
  auto created = folder->createExclusive(name, 0600);
  if (!created) {
    if (existsAlready(created.error())) return refuse(full + " exists already; the tool never overwrites a key");
    return refuse("cannot create " + full + ": " + describe(created.error()));
  }
  Error err = (*created)->write(std::span<const char>(bytes.data(), bytes.size()));
  if (!err) err = (*created)->flush();
  if (!err) err = (*created)->close();
  if (err) {
    (void)(*created)->close();
    (void)folder->remove(name);
    return refuse("cannot write " + full + ": " + describe(err));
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
  const auto stop = [&](std::string text) -> Result<walkNext> {
    refused = failure{std::move(text)};
    return fail(errCanceled);
  };
  const Error err = from->walk(".", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return stop("cannot read " + shown(*from, path) + ": " + describe(found.error()));
    if (path == "." || found->folder) return walkNext::enter;
    if (found->link())
      return stop(shown(*from, path) + " is a symbolic link; a feed holds regular files only (put the file itself there)");
    if (!found->regular()) return stop(shown(*from, path) + " is not a regular file (a pipe, socket or device)");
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
  if (err) return refuse("cannot read the folder " + from->name() + ": " + describe(err));
  std::sort(out.begin(), out.end(), [](const item& a, const item& b) { return a.e.Path < b.e.Path; });
  return out;
}

Outcome<item> launcherItem(const std::string& path) {
  const fs::path full(fullPathOf(path));
  auto folder = root::open(full.parent_path().string());
  if (!folder) return refuse("cannot open the folder of the launcher " + full.string() + ": " + describe(folder.error()));
  item i;
  i.from = std::make_shared<const root>(std::move(*folder));
  i.fromPath = full.filename().string();
  auto e = i.from->describe(i.fromPath);
  if (!e) return refuse("cannot read the launcher " + full.string() + ": " + describe(e.error()));
  if (!e->regular()) return refuse("the launcher " + full.string() + " is not a regular file");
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
      if (why.empty()) why = describe(r.error());
      return refuse("refused by the program's " + std::string(modeName(mode)) + " rules: " + why);
    }
    // The program must read back exactly what was meant.
    const bool same = mode == feedMode::bootstrap ? sameEntries(r->Launchers, m.Launchers)
                                                  : sameEntries(r->Files, m.Files) && sameEntries(r->Launchers, m.Launchers);
    if (!same || r->Release != m.Release) return refuse("the program reads another manifest than the one written");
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
    return refuse("cannot read the feed's release.json: " + describe(e.error()));
  }
  if (!e->regular()) return refuse("the feed's release.json is not a regular file");
  auto body = feedRoot.readAll("release.json");
  if (!body) return refuse("cannot read the feed's release.json: " + describe(body.error()));
  manifest m;
  if (json::read(*body, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0)
    return refuse("the feed's release.json has no release number the tool can read; it publishes nothing over it");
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

// What a publish has put into the feed, so that a failure takes it out again.
class writeLog {
 public:
  explicit writeLog(const root& r) : r_(r) {}
  ~writeLog() {
    if (committed_) return;
    for (auto f = files_.rbegin(); f != files_.rend(); ++f) (void)r_.remove(*f);
    for (auto d = folders_.rbegin(); d != folders_.rend(); ++d) (void)r_.remove(*d);
  }
  void commit() { committed_ = true; }

  // Makes the missing folders of `folder` (permission 0755 under the tool's umask).
  Outcome<void> folders(const std::string& folder) {
    if (folder == ".") return {};
    std::string at;
    for (std::size_t start = 0; start <= folder.size();) {
      const std::size_t end = std::min(folder.find('/', start), folder.size());
      at = folder.substr(0, end);
      start = end + 1;
      auto e = r_.describe(at);
      if (e) {
        if (e->link() || !e->folder) return refuse(shown(r_, at) + " is not a folder");
        continue;
      }
      if (!notExist(e.error())) return refuse("cannot read " + shown(r_, at) + ": " + describe(e.error()));
      if (Error err = r_.makeFolder(at, 0755)) return refuse("cannot make " + shown(r_, at) + ": " + describe(err));
      folders_.push_back(at);
    }
    return {};
  }

  // Puts `source` at `path`: a temporary name beside it, the bytes checked against
  // `expected` (size and SHA-256), flushed, renamed into place.
  Outcome<void> put(const std::string& path, reader& source, const entry& expected, progressLine& progress) {
    const std::string folder = slashpath::parent(path);
    if (auto made = folders(folder); !made) return made;
    auto before = r_.describe(path);
    if (before && !before->regular()) return refuse(shown(r_, path) + " is not a regular file");
    const std::string temporary = slashpath::join(folder, ".part-" + nonce());
    auto created = r_.createExclusive(temporary, 0644);
    if (!created) return refuse("cannot create " + shown(r_, temporary) + ": " + describe(created.error()));
    std::unique_ptr<file> out = std::move(*created);
    const auto drop = [&](std::string text) {
      (void)out->close();
      (void)r_.remove(temporary);
      return refuse(std::move(text));
    };
    teeReader tee(source, *out);
    auto written = digestOf(tee, expected.Bytes, false, progress);
    if (!written) {
      if (matches(written.error(), errCanceled)) return drop("interrupted");
      return drop("cannot write " + shown(r_, path) + ": " + describe(written.error()));
    }
    if (written->bytes != expected.Bytes || written->sha256 != expected.SHA256)
      return drop(path + ": its source changed while it was published");
    Error err = out->flush();
    if (!err) err = out->close();
    if (!err) err = r_.rename(temporary, path);
    if (err) return drop("cannot write " + shown(r_, path) + ": " + describe(err));
    if (!before) files_.push_back(path);
    ++count;
    bytes += expected.Bytes;
    return {};
  }

  // Whether the feed holds `expected` at `path` already (the program's own file check).
  Outcome<bool> held(const std::string& path, const entry& expected) {
    auto valid = verifyFile(r_, path, expected);
    if (!valid) return refuse("cannot read " + shown(r_, path) + ": " + describe(valid.error()));
    return *valid;
  }

  int count = 0;
  std::int64_t bytes = 0;

 private:
  const root& r_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  bool committed_ = false;
};

entry bytesEntry(std::string_view bytes) { return entry{"", std::ssize(bytes), digestText(sha256Of(bytes)), false}; }

Outcome<void> hashItems(std::vector<item>& items, progressLine& progress) {
  std::int64_t total = 0;
  for (const item& i : items) total += i.e.Bytes;
  progress.start("hashing", total);
  for (item& i : items) {
    auto f = i.from->openRead(i.fromPath);
    if (!f) return refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + describe(f.error()));
    auto d = digestOf(**f, i.e.Bytes, i.blocked, progress);
    if (!d) {
      if (matches(d.error(), errCanceled)) return refuse("interrupted");
      return refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + describe(d.error()));
    }
    if (d->bytes != i.e.Bytes) return refuse(shown(*i.from, i.fromPath) + " changed while it was read");
    i.e.SHA256 = d->sha256;
    i.blocks = std::move(d->blocks);
  }
  progress.finish();
  return {};
}

// Everything goes in before the signature, and release.json names it last.
Outcome<void> writeRelease(writeLog& log, const std::vector<item>& items, const signedBody& s, std::uint32_t n,
                           progressLine& progress, publishReport& report) {
  std::int64_t total = std::ssize(s.body) + std::ssize(s.signature);
  for (const item& i : items) total += i.e.Bytes;
  progress.start("writing", total);
  const std::string base = "releases/" + std::to_string(n) + "/files/";
  std::set<std::string> objects;
  for (const item& i : items) {
    auto f = i.from->openRead(i.fromPath);
    if (!f) return refuse("cannot read " + shown(*i.from, i.fromPath) + ": " + describe(f.error()));
    if (!i.blocked) {
      if (auto put = log.put(base + i.e.Path, **f, i.e, progress); !put) return put;
      continue;
    }
    // A large file travels as its blocks alone: the program never asks for it whole.
    if (auto made = log.folders("objects"); !made) return made;
    for (std::size_t k = 0; k < i.blocks.size(); ++k) {
      const std::int64_t offset = static_cast<std::int64_t>(k) * kBlockSize;
      const entry block{"", std::min(kBlockSize, i.e.Bytes - offset), i.blocks[k], false};
      const std::string path = "objects/" + block.SHA256 + ".bin";
      if (!objects.insert(block.SHA256).second) {
        progress.add(block.Bytes);
        continue;
      }
      auto held = log.held(path, block);
      if (!held) return std::unexpected(held.error());
      if (*held) {
        ++report.objectsHeld;
        progress.add(block.Bytes);
        continue;
      }
      auto range = rangeOf(**f, offset, block.Bytes);
      if (auto put = log.put(path, *range, block, progress); !put) return put;
      ++report.objectsWritten;
    }
  }
  auto signature = bytesReader(s.signature);
  if (auto put = log.put("releases/" + std::to_string(n) + "/release.sig", *signature, bytesEntry(s.signature), progress); !put)
    return put;
  auto body = bytesReader(s.body);
  if (auto put = log.put("release.json", *body, bytesEntry(s.body), progress); !put) return put;
  progress.finish();
  return {};
}

}  // namespace

Outcome<publishReport> publish(const publishOptions& o, progressLine& progress) {
  std::vector<feedMode> modes;
  if (o.world == "orvane") {
    modes = {feedMode::bootstrap, feedMode::player};
  } else if (o.world == "orvane-local") {
    modes = {feedMode::local};
  } else {
    return refuse("the world is \"orvane\" (the players' program) or \"orvane-local\" (a local channel), not \"" + o.world + "\"");
  }
  auto key = signingKey::load(o.key, o.passphrase);
  if (!key) return std::unexpected(key.error());
  auto publicKey = key->publicKey();
  if (!publicKey) return std::unexpected(publicKey.error());

  const std::string feedPath = fullPathOf(o.feed);
  const std::string fromPath = fullPathOf(o.from);
  if (feedPath == fromPath || feedPath.starts_with(fromPath + "/"))
    return refuse("the feed folder " + feedPath + " is inside the source folder " + fromPath);

  // A feed folder that is there is locked at once; a new one when it is made.
  std::optional<folderLock> lock;
  std::optional<root> feedRoot;
  std::optional<currentRelease> current;
  const auto openFeed = [&]() -> Outcome<void> {
    auto held = lockFolder(feedPath);
    if (!held) return std::unexpected(held.error());
    lock.emplace(std::move(*held));
    auto r = root::open(feedPath);
    if (!r) return refuse("cannot open the feed folder " + feedPath + ": " + describe(r.error()));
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
      return refuse("release " + std::to_string(o.release) + " is below the feed's current release " +
                    std::to_string(current->number) + "; publish " + std::to_string(current->number + 1) + " or above");
    return aboveEveryRelease(*feedRoot, o.release, current ? std::optional(current->number) : std::nullopt);
  };
  std::error_code ec;
  if (fs::is_directory(feedPath, ec)) {
    if (auto opened = openFeed(); !opened) return std::unexpected(opened.error());
  }

  auto from = root::open(fromPath);
  if (!from) return refuse("cannot open the folder " + fromPath + ": " + describe(from.error()));
  auto items = scanSource(std::make_shared<const root>(std::move(*from)));
  if (!items) return std::unexpected(items.error());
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

  // Every rule but the digests' values is judged before a byte is hashed.
  if (auto early = judged(manifestOf(o, *items, false), *key, *publicKey, modes); !early)
    return std::unexpected(early.error());
  if (auto hashed = hashItems(*items, progress); !hashed) return std::unexpected(hashed.error());
  auto s = judged(manifestOf(o, *items, true), *key, *publicKey, modes);
  if (!s) return std::unexpected(s.error());

  if (!feedRoot) {
    if (Error err = makeFullFolders(feedPath, 0755)) return refuse("cannot make the feed folder " + feedPath + ": " + describe(err));
    if (auto opened = openFeed(); !opened) return std::unexpected(opened.error());
  }
  if (current && current->number == o.release) {
    // Ed25519 signatures are deterministic: the same folder gives the same bytes.
    auto signature = feedRoot->readAll("releases/" + std::to_string(o.release) + "/release.sig");
    if (current->body != s->body || !signature || *signature != s->signature)
      return refuse("release " + std::to_string(o.release) + " is the feed's current release with other content; publish " +
                    std::to_string(o.release + 1));
    report.published = std::move(s->verified);
    report.unchanged = true;
    return report;
  }

  writeLog log(*feedRoot);
  if (auto written = writeRelease(log, *items, *s, o.release, progress, report); !written) {
    progress.finish();
    return std::unexpected(written.error());
  }
  log.commit();
  report.filesWritten = log.count;
  report.bytesWritten = log.bytes;
  report.published = std::move(s->verified);
  return report;
}

}  // namespace orvane::feedtool
