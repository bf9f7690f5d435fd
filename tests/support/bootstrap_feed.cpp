#include "tests/support/bootstrap_feed.h"

#include "launcher/starter.h"
#include "platform/crypto.h"
#include "tests/support/manifest_builder.h"
#include "tests/support/published_feed.h"

namespace orvane::test {

servedRelease bootstrapRelease(const ed25519Signer& key, std::uint32_t n, const std::string& launcher,
                               const std::function<void(manifest&)>& edit) {
  manifestBuilder b = manifestBuilder::bootstrap(n);
  for (entry& e : b.m.Launchers) {
    if (e.Path == launcherName()) e = fileEntry(e.Path, launcher, true);
  }
  if (edit) edit(b.m);
  const signedManifest s = b.sign(key);
  return {n, s.body, s.signature, launcher, digestText(sha256Of(s.body))};
}

void serveRelease(feedServer& server, const servedRelease& r) {
  const std::string base = "/releases/" + std::to_string(r.number);
  server.script("/release.json", {{"bodyBase64", base64(r.body)}});
  server.script(base + "/release.sig", {{"bodyBase64", base64(r.signature)}});
  server.script(base + "/files/" + launcherName(), {{"bodyBase64", base64(r.launcher)}});
}

}  // namespace orvane::test
