// Checking a feed as the program reads it: over HTTPS with the program's own client,
// or a feed folder through the same client with its requests answered from the disk.
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// What each request of the feed client met, so that a refusal can say it: the path,
// the status and headers that the program's rules judged, or the failure of the exchange.
struct exchange {
  std::string url;
  std::optional<Error> failure;
  int status = 0;
  std::optional<std::int64_t> length;
  std::string encoding;
  std::optional<std::string> location;
};

class observedClient final : public httpClient {
 public:
  explicit observedClient(std::shared_ptr<httpClient> inner) : inner_(std::move(inner)) {}
  Result<httpResponse> get(const context& ctx, const std::string& url, const httpHeaders& headers) override {
    last = exchange{url, std::nullopt, 0, std::nullopt, {}, std::nullopt};
    auto response = inner_->get(ctx, url, headers);
    if (!response) {
      last.failure = response.error();
    } else {
      last.status = response->status;
      last.length = response->length;
      last.encoding = response->contentEncoding;
      last.location = response->location;
    }
    return response;
  }
  void closeIdle() override { inner_->closeIdle(); }

  exchange last;

 private:
  std::shared_ptr<httpClient> inner_;
};

// The innermost error of a category, by the category's name.
const Error* foundIn(const Error& err, std::string_view category) {
  for (const Error& inner : err.wrapped()) {
    if (const Error* found = foundIn(inner, category)) return found;
  }
  return err.code().category().name() == category ? &err : nullptr;
}

// The cause of a failed fetch in the publisher's words, as far as the exchange shows it;
// empty when the response met the rules (the body or the release is the matter).
std::string exchangeCause(const exchange& x, std::string_view origin, bool folder, std::int64_t limit) {
  if (x.failure) {
    if (const Error* curl = foundIn(*x.failure, "curl")) {
      const int code = curl->code().value();
      // The handshake's failures (CURLE_SSL_CONNECT_ERROR, CURLE_PEER_FAILED_VERIFICATION).
      if (code == 35 || code == 60) {
        if (std::string why = tlsProblem(origin); !why.empty()) return "TLS: " + why;
      }
      return "cannot fetch it: " + curl->message() + " (curl " + std::to_string(code) + ")";
    }
    return "cannot fetch it: " + said(*x.failure);
  }
  if (folder && x.status == 404) return "missing from the feed folder";
  if (x.status == 301 || x.status == 302 || x.status == 303 || x.status == 307 || x.status == 308)
    return "HTTP " + std::to_string(x.status) + " redirect to " + x.location.value_or("(no Location)") +
           ": the program follows no redirect";
  if (x.status != 200) return "HTTP " + std::to_string(x.status) + " where the program takes 200 only";
  if (!x.encoding.empty() && x.encoding != "identity")
    return "served with Content-Encoding " + x.encoding + ": the program takes the stored bytes only (compression off)";
  if (x.length && *x.length > limit)
    return "Content-Length " + std::to_string(*x.length) + ", above the " + std::to_string(limit) + " bytes the program reads";
  return {};
}

// Where a feed path is, for messages.
std::string shownPath(const exchange& x, std::string_view origin, const root* folder) {
  const std::string path = x.url.starts_with(origin) ? x.url.substr(origin.size() + 1) : x.url;
  return folder != nullptr ? fullJoin(folder->name(), path) : x.url;
}

// Why the release in force is refused, as far as the tool can tell from its bytes. The
// program's verdict stands already; this reads the objects up to a generous size.
constexpr std::int64_t kAnySize = std::int64_t{1} << 26;  // 64 MiB

std::string whyFeedRefused(const feed& f, feedMode mode) {
  auto body = f.bytes(context::background(), "release.json", kAnySize);
  if (!body) return {};
  manifest m;
  if (json::read(*body, bootstrapRecord(), m, json::mode::lenient) || m.Release == 0) return "release.json has no release number";
  const std::string sigPath = "releases/" + std::to_string(m.Release) + "/release.sig";
  auto signature = f.bytes(context::background(), sigPath, kAnySize);
  if (!signature) return {};
  if (!ed25519Verify(f.key, *body, *signature))
    return "the signature does not verify under this key (" + sigPath + " over release.json: another key signed it, "
           "or one of the two was changed)";
  const bool strict = mode != feedMode::bootstrap;
  if (json::read(*body, strict ? manifestRecord() : bootstrapRecord(), m, strict ? json::mode::strict : json::mode::lenient))
    return "release.json does not read as a manifest";
  return whyRefused(m, mode);
}

}  // namespace

Outcome<checkReport> check(const checkOptions& o, progressLine& progress) {
  auto key = decodePublicKey(o.keyHex);
  if (!key) return refuse(code::kKey, "the key is not the hex of a PEM \"PUBLIC KEY\" block holding an Ed25519 key");

  std::optional<root> folder;
  localFeed local;
  feed remote;
  const bool origin = o.target.find("://") != std::string::npos;
  if (origin) {
    // A local channel may be served over plain HTTP on 127.0.0.1; the others never.
    auto f = newFeed(o.target, *key, o.mode == feedMode::local);
    if (!f) return refuse(code::kOrigin, "the origin " + o.target + " is refused: it is https://host[:port] with nothing after it");
    remote = std::move(*f);
    setMode(remote, o.mode);
  } else {
    auto r = root::open(fullPathOf(o.target));
    if (!r) return refuse("cannot open the feed folder " + o.target + ": " + said(r.error()));
    folder.emplace(std::move(*r));
    local = openLocalFeed(folderObjects(*folder), *key, o.mode);
  }
  feed& f = origin ? remote : local.client;
  auto observed = std::make_shared<observedClient>(f.client);
  f.client = observed;
  const root* shownFolder = folder ? &*folder : nullptr;

  auto r = f.current(context::background());
  if (!r) {
    // The cause first; then what a player would be shown.
    const exchange& x = observed->last;
    const bool signature = x.url.ends_with("/release.sig");
    std::string text = exchangeCause(x, f.origin, !origin, signature ? 64 : 16'777'216);
    if (!text.empty()) text = shownPath(x, f.origin, shownFolder) + ": " + text;
    if (text.empty()) text = whyFeedRefused(f, o.mode);
    if (text.empty()) text = "refused";
    text += "; the program's " + std::string(modeName(o.mode)) + " rules refuse it, and a player sees: " + playerError(r.error());
    return refuse(code::kRefused, text);
  }
  checkReport report;
  report.accepted = std::move(*r);
  if (folder) {
    auto unfinished = unfinishedReleases(*folder, report.accepted.Release, *key);
    if (!unfinished) return std::unexpected(unfinished.error());
    report.unfinished = std::move(*unfinished);
    auto left = findLeftovers(*folder, report.unfinished);
    if (!left) return std::unexpected(left.error());
    report.leftovers = std::move(*left);
    std::set<std::string> named = {"release.json", "releases/" + std::to_string(report.accepted.Release) + "/release.sig"};
    for (const auto& [path, e] : namedObjects(report.accepted)) named.insert(path);
    auto scan = scanFeedFolder(*folder, named);
    if (!scan) return std::unexpected(scan.error());
    if (!scan->privateKeys.empty()) return std::unexpected(privateKeyFailure(*folder, scan->privateKeys));
    report.foreign = std::move(scan->foreign);
  }
  const std::uint32_t at = report.accepted.Release;
  if (o.expect && *o.expect != at)
    return refuse(code::kExpect, "the feed's current release is " + std::to_string(at) + ", not " + std::to_string(*o.expect) +
                  " as --expect names" + (at < *o.expect ? ": players already on " + std::to_string(*o.expect) +
                                                               " get the \"new version\" message and cannot play"
                                                         : std::string()));
  if (folder) {
    auto highest = highestRelease(*folder, report.unfinished);
    if (!highest) return std::unexpected(highest.error());
    if (*highest && **highest > at)
      return refuse(code::kAhead, "release.json names release " + std::to_string(at) + ", but the feed folder holds releases/" +
                    std::to_string(**highest) + ": players already on " + std::to_string(**highest) +
                    " get the \"new version\" message and cannot play; publish " + std::to_string(**highest + 1));
  }

  const auto objects = namedObjects(report.accepted, o.deep);
  std::int64_t total = 0;
  for (const auto& [path, e] : objects) total += e.Bytes;
  progress.start("checking", total);
  for (const auto& [path, e] : objects) {
    if (interrupted()) return refuse(code::kInterrupted, "interrupted");
    ++report.objectsChecked;
    auto body = f.get(context::background(), path, e.Bytes);
    if (!body) {
      std::string why = exchangeCause(observed->last, f.origin, !origin, e.Bytes);
      if (why.empty()) why = "refused (" + said(body.error()) + ")";
      report.bad.push_back(path + ": " + why);
      continue;
    }
    auto d = digestOf(**body, e.Bytes, false, progress);
    if (!d) {
      report.bad.push_back(path + ": " + said(d.error()));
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
