// What a publish must not do to a feed that no rule of one release can see. Players'
// programs hold one public key: a release signed by another key locks every one of them
// out. CDNs keep everything under releases/ for good: a number whose folder the feed
// holds already would be served with the signature the caches kept.
#include <charconv>

#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

Outcome<std::optional<std::uint64_t>> highestRelease(const root& feed) {
  auto there = feed.describe("releases");
  if (!there) {
    if (notExist(there.error())) return std::optional<std::uint64_t>();
    return refuse("cannot read " + fullJoin(feed.name(), "releases") + ": " + toString(there.error()));
  }
  std::optional<std::uint64_t> highest;
  const Error err = feed.walk("releases", [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (path == "releases") return found ? walkNext::enter : Result<walkNext>(fail(found.error()));
    // A number by its value, whatever its form: "027" would block 27 as well.
    const std::string name = path.substr(path.rfind('/') + 1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (end == name.data() + name.size() && (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      if (ec != std::errc()) n = UINT64_MAX;
      if (!highest || n > *highest) highest = n;
    }
    return walkNext::skip;
  });
  if (err) return refuse("cannot list " + fullJoin(feed.name(), "releases") + ": " + toString(err));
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
