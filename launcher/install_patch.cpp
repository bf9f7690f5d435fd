// The patch transaction: the target staged in ".incoming-" + digest, checked, given its
// manifest copies, renamed to a fresh release folder and selected. Until "active.json"
// is replaced nothing that is in force changes, so a patch that fails at any step
// leaves the installed release usable, and the next patch of the same release resumes
// the staging folder.
#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/slashpath.h"

namespace orvane {

namespace {

bool hasBlocks(const release& r, const std::string& path) {
  if (!r.Blocks) return false;
  const auto found = r.Blocks->find(path);
  return found != r.Blocks->end() && !found->second.empty();
}

}  // namespace

Error installation::patch() {
  if (!target) return errVerify;

  // Adoption: the selected folder already holds exactly the newer release's files.
  if (target->Release > selected.Release && sameGame()) {
    auto repair = checkPayload();
    if (!repair) return repair.error();
    if (!*repair) {
      if (Error err = confirmTarget()) return err;
      current adopted = selected;
      if (adopted.ContentDigest.empty()) adopted.ContentDigest = adopted.Digest;
      return activate(std::move(adopted));
    }
  }

  const std::string staging = std::string(kStagingPrefix) + digestText(target->digest);
  const Error made = root.makeFolder(staging, 0700);
  if (made && !existsAlready(made)) return made;
  auto folder = info(root, staging);
  if (!folder) return folder.error();
  if (!folder->folder) return made ? made : errFolder;

  // What an earlier attempt staged already is neither fetched nor counted again.
  std::vector<const entry*> plan;
  std::uint64_t need = kSpaceReserve;
  std::uint64_t largest = 0;
  std::vector<char> buffer(kCopyBuffer);
  for (const entry& e : payload) {
    auto valid = verifyBuffered(root, slashpath::join(staging, e.Path), e, buffer);
    if (!valid) return valid.error();
    if (*valid) continue;
    plan.push_back(&e);
    const auto bytes = static_cast<std::uint64_t>(e.Bytes);
    need += bytes;
    // A file built from blocks may need its blocks and itself on disk at once.
    if (hasBlocks(*target, e.Path) && bytes > largest) largest = bytes;
  }
  auto available = free ? free(root.name()) : space(root.name());
  if (!available) return available.error();
  if (*available < need + largest) return errNoSpace;

  for (const entry* e : plan) {
    if (Error err = ctx.err()) return err;
    fetched = 0;
    planned = e->Bytes;
    progress(e->Path);
    if (Error err = obtain(slashpath::join(staging, e->Path), *e)) return err;
    fetched = e->Bytes;
    progress(e->Path);
  }
  if (Error err = ctx.err()) return err;

  if (Error err = inventory(root, staging, payload, true)) return err;
  if (Error err = confirmTarget()) return err;
  const std::string launcherFolder = slashpath::join(staging, ".launcher");
  if (Error err = atomicBytes(root, slashpath::join(launcherFolder, "installed.json"), target->body)) return err;
  if (Error err = atomicBytes(root, slashpath::join(launcherFolder, "release.sig"), target->signature)) return err;

  const std::string name = "client-" + std::to_string(target->Release) + "-" + nonce();
  if (Error err = root.rename(staging, name)) return err;
  current record;
  record.Folder = name;
  return activate(std::move(record));
}

}  // namespace orvane
