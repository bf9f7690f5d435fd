// What a publish must not do to a feed that no rule of one release can see. Players'
// programs hold one public key: a release signed by another key locks every one of them
// out. CDNs keep everything under releases/ for good: a number whose folder the feed
// holds already would be served with the signature the caches kept.
#include <algorithm>

#include "launcher/release.h"
#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

Outcome<std::optional<std::uint64_t>> highestRelease(const root& feed, const std::vector<std::uint32_t>& unfinished) {
  auto folders = walkReleases(feed, false);
  if (!folders) return std::unexpected(folders.error());
  std::optional<std::uint64_t> highest;
  for (const releaseFolder& f : *folders) {
    if (!f.value || (f.number && std::find(unfinished.begin(), unfinished.end(), *f.number) != unfinished.end())) continue;
    if (!highest || *f.value > *highest) highest = f.value;
  }
  return highest;
}

Outcome<void> keySignedCurrent(const root& feed, std::uint32_t current, std::string_view body, const signingKey& key,
                               const std::string& keyName) {
  const std::string sigPath = "releases/" + std::to_string(current) + "/release.sig";
  auto shown = key.publicShown();
  if (!shown) return std::unexpected(shown.error());
  auto publicKey = key.publicKey();
  if (!publicKey) return std::unexpected(publicKey.error());
  const std::string named = "the key " + keyName + " (public key " + *shown + ")";
  auto signature = feed.readAll(sigPath);
  if (!signature) {
    return refuse(code::kOtherKey, fullJoin(feed.name(), sigPath) + " cannot be read (" + said(signature.error()) +
                  "), so nothing shows that " + named + " signed the feed's current release " + std::to_string(current) +
                  "; put the feed back as it was published before publishing over it");
  }
  if (ed25519Verify(*publicKey, body, *signature)) return {};
  return refuse(code::kOtherKey, "the feed's current release " + std::to_string(current) + " was not signed by " + named +
                ": every player's program holds the public key that signed it (the ORVANE_FEED_KEY_HEX of its build) "
                "and would refuse a release of this key; publish with the key that signed release " +
                std::to_string(current));
}

namespace {

constexpr std::int64_t kManifestLimit = 16'777'216;  // what the program reads of release.json

// The release.json that a publish of `n` wrote under its temporary name and never put
// in place: a leftover at the top of the feed, release `n`, signed by `signature`.
Outcome<bool> uncommittedJson(const root& feed, std::uint32_t n, std::string_view signature, std::string_view key) {
  auto names = findLeftovers(feed, {});
  if (!names) return std::unexpected(names.error());
  for (const leftover& l : *names) {
    if (l.path.find('/') != std::string::npos || l.bytes > kManifestLimit) continue;
    auto body = feed.readAll(l.path);
    if (!body) continue;
    manifest m;
    if (json::read(*body, bootstrapRecord(), m, json::mode::lenient) || m.Release != n) continue;
    if (ed25519Verify(key, *body, signature)) return true;
  }
  return false;
}

}  // namespace

Outcome<std::vector<std::uint32_t>> unfinishedReleases(const root& feed, std::optional<std::uint32_t> current,
                                                      std::string_view key) {
  std::vector<std::uint32_t> out;
  auto folders = walkReleases(feed, false);
  if (!folders) return std::unexpected(folders.error());
  // Only a number as a publish writes it: "027" keeps the rule of every other name.
  std::vector<std::uint32_t> above;
  for (const releaseFolder& f : *folders) {
    if (f.folder && f.number && (!current || *f.number > *current)) above.push_back(*f.number);
  }
  for (const std::uint32_t n : above) {
    const std::string sigPath = "releases/" + std::to_string(n) + "/release.sig";
    auto signature = feed.readAll(sigPath);
    if (!signature) {
      if (!notExist(signature.error())) return refuse("cannot read " + fullJoin(feed.name(), sigPath) + ": " + said(signature.error()));
      out.push_back(n);
      continue;
    }
    // Killed between the signature and release.json: the signed release.json is still
    // under its temporary name.
    auto uncommitted = uncommittedJson(feed, n, *signature, key);
    if (!uncommitted) return std::unexpected(uncommitted.error());
    if (*uncommitted) out.push_back(n);
  }
  return out;
}

Outcome<void> removeUnfinished(const root& feed, std::uint32_t n) {
  const std::string folder = "releases/" + std::to_string(n);
  // The signature first: a removal cut short still reads as an unfinished publish.
  if (Error err = feed.remove(folder + "/release.sig"); err && !notExist(err) && !matches(err, errUnflushed))
    return refuse("cannot remove " + fullJoin(feed.name(), folder + "/release.sig") + ": " + said(err));
  std::vector<std::string> paths;
  const Error listed = feed.walk(folder, [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    paths.push_back(path);
    return walkNext::enter;
  });
  if (listed) return refuse("cannot list " + fullJoin(feed.name(), folder) + ": " + said(listed));
  // Contents before their folders.
  for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
    if (Error err = feed.remove(*p); err && !matches(err, errUnflushed))
      return refuse("cannot remove " + fullJoin(feed.name(), *p) + ": " + said(err));
  }
  return {};
}

Outcome<void> aboveEveryRelease(const root& feed, std::uint32_t release, std::optional<std::uint32_t> current,
                                const std::vector<std::uint32_t>& unfinished) {
  auto highest = highestRelease(feed, unfinished);
  if (!highest) return std::unexpected(highest.error());
  // The current release again, byte for byte, is told apart later; it rewrites nothing.
  if (!*highest || **highest < release || (current && **highest == release && *current == release)) return {};
  const std::string blocking = "releases/" + std::to_string(**highest);
  const std::string currentText =
      current ? "its release.json names " + std::to_string(*current) : std::string("it has no release.json");
  const std::string next = **highest >= UINT32_MAX ? std::string("none") : std::to_string(**highest + 1) + " or above";
  return refuse(code::kReleaseNumber, "release " + std::to_string(release) + " is not above " + blocking + ", which the feed holds already (" +
                currentText + "): a published release folder is never written again, since caches keep it; publish " + next);
}

}  // namespace orvane::feedtool
