// Change detection: whether the release folder in force can be used unchanged. It reads
// the feed and the disk and changes nothing.
#include "launcher/install.h"

#include <optional>
#include <vector>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/slashpath.h"

namespace orvane {

namespace {

constexpr std::int64_t kStoredBodyLimit = 16'777'216;
constexpr std::int64_t kStoredSignatureLimit = 64;

// A file of a release folder's ".launcher", read only when it is a regular file of at
// most `limit` bytes that still has the size it was described with.
std::optional<std::string> readStored(const root& r, const std::string& path, std::int64_t limit) {
  auto e = info(r, path);
  if (!e || !e->regular() || e->size > limit) return std::nullopt;
  auto f = r.openRead(path);
  if (!f) return std::nullopt;
  auto bytes = readUpTo(**f, limit + 1);
  if (!bytes || std::ssize(*bytes) != e->size) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

Result<bool> installation::changed() {
  if (!feed) return fail(errVerify);
  auto fetched = feed->current(ctx);
  if (!fetched) {
    target.reset();
    return fail(fetched.error());
  }
  target = std::make_shared<const release>(std::move(*fetched));
  const std::string digest = digestText(target->digest);

  if (!bound.empty() && digest != bound) return fail(errNewVersion);
  if (!starter && (feed->bootstrap || target->Files.empty())) return fail(errVerify);
  if (!bound.empty()) {
    if (Error err = checkSelf(*target)) return fail(err);
  }
  payload = target->Files;
  if (starter) {
    const entry* native = nativeLauncher(*target);
    if (!native) return fail(errVerify);
    payload = {*native};
  }

  auto selection = readSelection(root);
  selected = selection ? *selection : current{};
  if (!selection) {
    // Nothing installed yet (a record that went while it was read is errFolder, whatever
    // its cause).
    if (selection.error() != errFolder && notExist(selection.error())) return true;
    return fail(selection.error());
  }
  // Nothing is ever downgraded, and one number never stands for two manifests.
  if (target->Release < selected.Release) return fail(errNewVersion);
  if (target->Release != selected.Release) return needsRepair(selected);
  if (selected.Digest == digest) return needsRepair(selected);
  return fail(errVerify);
}

Result<bool> installation::needsRepair(const current& selection) {
  if (!target) return fail(errVerify);
  if (selection.Release != target->Release) return true;
  auto payloadChange = checkPayload(selection);
  if (!payloadChange || *payloadChange) return payloadChange;
  if (!selection.ContentDigest.empty()) return !sameGame(selection);

  std::vector<char> buffer(kCopyBuffer);
  const std::string launcherFolder = slashpath::join(selection.Folder, ".launcher");
  const entry body{"", std::ssize(target->body), selection.Digest, false};
  auto bodyValid = verifyBuffered(root, slashpath::join(launcherFolder, "installed.json"), body, buffer);
  if (!bodyValid) return fail(bodyValid.error());
  if (!*bodyValid) return true;
  const entry signature{"", std::ssize(target->signature), digestText(sha256Of(target->signature)), false};
  auto signatureValid = verifyBuffered(root, slashpath::join(launcherFolder, "release.sig"), signature, buffer);
  if (!signatureValid) return fail(signatureValid.error());
  return !*signatureValid;
}

Result<bool> installation::checkPayload(const current& selection) {
  if (selection.Folder.empty()) return true;
  auto folder = info(root, selection.Folder);
  if (!folder) {
    if (notExist(folder.error())) return true;
    // A link on the way is errFolder already; anything else is its platform cause.
    return fail(matches(folder.error(), errFolder) ? folder.error() : wrap(errFolder, folder.error()));
  }
  if (!folder->folder) return fail(errFolder);
  // Whatever the inventory cannot accept only means that a fresh folder is built.
  if (Error err = inventory(root, selection.Folder, payload, false)) {
    if (matches(err, errFolder)) return true;
    return fail(err);
  }
  std::vector<char> buffer(kCopyBuffer);
  for (const entry& e : payload) {
    if (Error err = ctx.err()) return fail(err);
    auto valid = verifyBuffered(root, slashpath::join(selection.Folder, e.Path), e, buffer);
    if (!valid) return fail(valid.error());
    if (!*valid) return true;
  }
  return false;
}

bool installation::sameGame(const current& selection) {
  if (starter || !feed || !feed->player || selection.Folder.empty() || !target) return false;
  const std::string launcherFolder = slashpath::join(selection.Folder, ".launcher");
  // A stored file that cannot be read counts as empty, which no verification accepts.
  const std::string body =
      readStored(root, slashpath::join(launcherFolder, "installed.json"), kStoredBodyLimit).value_or("");
  const std::string signature =
      readStored(root, slashpath::join(launcherFolder, "release.sig"), kStoredSignatureLimit).value_or("");
  auto stored = verifyChannel(feed->key, body, signature, true);
  if (!stored) return false;
  const std::string& wanted = selection.ContentDigest.empty() ? selection.Digest : selection.ContentDigest;
  if (selection.Release < stored->Release || digestText(stored->digest) != wanted) return false;
  const auto sameEntry = [](const entry& a, const entry& b) {
    return a.Path == b.Path && a.Bytes == b.Bytes && a.SHA256 == b.SHA256 && a.Executable == b.Executable;
  };
  return std::ranges::equal(stored->Files, target->Files, sameEntry);
}

Error installation::confirmTarget() {
  if (!feed || !target) return errVerify;
  auto now = feed->current(ctx);
  if (!now) return now.error();
  if (now->digest != target->digest) return errNewVersion;
  return ctx.err();
}

}  // namespace orvane
