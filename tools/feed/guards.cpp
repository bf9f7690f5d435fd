// What a publish must not do to a feed that no rule of one release can see. Players'
// programs hold one public key: a release signed by another key locks every one of them
// out. CDNs keep everything under releases/ for good: a number whose folder the feed
// holds already would be served with the signature the caches kept.
#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

Outcome<std::optional<std::uint64_t>> highestRelease(const root& feed) {
  auto folders = walkReleases(feed, false);
  if (!folders) return std::unexpected(folders.error());
  std::optional<std::uint64_t> highest;
  for (const releaseFolder& f : *folders) {
    if (f.value && (!highest || *f.value > *highest)) highest = f.value;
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
    return refuse(fullJoin(feed.name(), sigPath) + " cannot be read (" + toString(signature.error()) +
                  "), so nothing shows that " + named + " signed the feed's current release " + std::to_string(current) +
                  "; put the feed back as it was published before publishing over it");
  }
  if (ed25519Verify(*publicKey, body, *signature)) return {};
  return refuse("the feed's current release " + std::to_string(current) + " was not signed by " + named +
                ": every player's program holds the public key that signed it (the ORVANE_FEED_KEY_HEX of its build) "
                "and would refuse a release of this key; publish with the key that signed release " +
                std::to_string(current));
}

Outcome<void> aboveEveryRelease(const root& feed, std::uint32_t release, std::optional<std::uint32_t> current) {
  auto highest = highestRelease(feed);
  if (!highest) return std::unexpected(highest.error());
  // The current release again, byte for byte, is told apart later; it rewrites nothing.
  if (!*highest || **highest < release || (current && **highest == release && *current == release)) return {};
  const std::string blocking = "releases/" + std::to_string(**highest);
  const std::string currentText =
      current ? "its release.json names " + std::to_string(*current) : std::string("it has no release.json");
  const std::string next = **highest >= UINT32_MAX ? std::string("none") : std::to_string(**highest + 1) + " or above";
  return refuse("release " + std::to_string(release) + " is not above " + blocking + ", which the feed holds already (" +
                currentText + "): a published release folder is never written again, since caches keep it; publish " + next);
}

}  // namespace orvane::feedtool
