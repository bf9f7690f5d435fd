// Checking a feed as the program reads it: over HTTPS with the program's own client,
// or a feed folder through the same client with its requests answered from the disk.
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// Why the release in force is refused, as far as the tool can tell from its bytes. The
// program's verdict stands already; this reads the objects up to a generous size.
constexpr std::int64_t kAnySize = std::int64_t{1} << 26;  // 64 MiB

std::string whyFeedRefused(const feed& f, feedMode mode) {
  auto body = f.bytes(context::background(), "release.json", kAnySize);
  if (!body) return {};
  manifest m;
  if (json::read(*body, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0) return "release.json has no release number";
  auto signature = f.bytes(context::background(), "releases/" + std::to_string(m.Release) + "/release.sig", kAnySize);
  if (!signature) return {};
  if (!ed25519Verify(f.key, *body, *signature)) return "the signature does not verify under this key";
  const bool strict = mode != feedMode::bootstrap;
  if (json::read(*body, strict ? manifestRecord() : bootstrapRecord(), m, strict ? json::mode::strict : json::mode::lenient))
    return "release.json does not read as a manifest";
  return whyRefused(m, mode);
}

}  // namespace

Outcome<checkReport> check(const checkOptions& o, progressLine& progress) {
  auto key = decodePublicKey(o.keyHex);
  if (!key) return refuse("the key is not the hex of a PEM \"PUBLIC KEY\" block holding an Ed25519 key");

  std::optional<root> folder;
  localFeed local;
  feed remote;
  const bool origin = o.target.find("://") != std::string::npos;
  if (origin) {
    // A local channel may be served over plain HTTP on 127.0.0.1; the others never.
    auto f = newFeed(o.target, *key, o.mode == feedMode::local);
    if (!f) return refuse("the origin " + o.target + " is refused: it is https://host[:port] with nothing after it");
    remote = std::move(*f);
    setMode(remote, o.mode);
  } else {
    auto r = root::open(fullPathOf(o.target));
    if (!r) return refuse("cannot open the feed folder " + o.target + ": " + describe(r.error()));
    folder.emplace(std::move(*r));
    local = openLocalFeed(folderObjects(*folder), *key, o.mode);
  }
  const feed& f = origin ? remote : local.client;

  auto r = f.current(context::background());
  if (!r) {
    std::string text = "refused by the program's " + std::string(modeName(o.mode)) + " rules: " + describe(r.error());
    if (!origin && !local.missing->empty()) text += "; not in the folder: " + local.missing->front();
    if (const std::string why = whyFeedRefused(f, o.mode); !why.empty()) text += "; " + why;
    return refuse(text);
  }
  checkReport report;
  report.accepted = std::move(*r);
  if (folder) {
    auto left = findLeftovers(*folder);
    if (!left) return std::unexpected(left.error());
    report.leftovers = std::move(*left);
  }
  if (!o.deep) return report;

  const auto objects = namedObjects(report.accepted);
  std::int64_t total = 0;
  for (const auto& [path, e] : objects) total += e.Bytes;
  progress.start("checking", total);
  for (const auto& [path, e] : objects) {
    if (interrupted()) return refuse("interrupted");
    ++report.objectsChecked;
    const std::size_t missingBefore = origin ? 0 : local.missing->size();
    auto body = f.get(context::background(), path, e.Bytes);
    if (!body) {
      std::string why = "refused (" + describe(body.error()) + ")";
      if (!origin && local.missing->size() > missingBefore) {
        why = "missing";
      } else if (matches(body.error(), errVerify)) {
        why = "not served as the program takes it: missing, another status, longer than named, or compressed";
      }
      report.bad.push_back(path + ": " + why);
      continue;
    }
    auto d = digestOf(**body, e.Bytes, false, progress);
    if (!d) {
      report.bad.push_back(path + ": " + describe(d.error()));
    } else if (d->bytes != e.Bytes) {
      report.bad.push_back(path + ": " + std::to_string(d->bytes) + " bytes where the release names " + std::to_string(e.Bytes));
    } else if (d->sha256 != e.SHA256) {
      report.bad.push_back(path + ": other content than the release names (SHA-256 " + d->sha256 + ")");
    } else {
      report.bytesChecked += d->bytes;
    }
  }
  progress.finish();
  return report;
}

}  // namespace orvane::feedtool
