// The patch transaction: the target staged in ".incoming-" + digest, checked, given its
// manifest copies, renamed to a fresh release folder and selected. Until "active.json"
// is replaced nothing that is in force changes, so a patch that fails at any step
// leaves the installed release usable, and the next patch of the same release resumes
// the staging folder, or selects the release folder that a patch renamed into place but
// never selected.
//
// That reuse is a saving, never a condition: a kill between the rename and activate
// would otherwise cost the next start a full download of what stands on disk already.
// Whatever stops it (a folder that cannot be listed, judged or renamed: held open,
// immutable) leaves the ordinary transaction to run, which needs nothing of that folder;
// only a folder judged as the one in force would be, then renamed in full, is selected.
#include "launcher/install.h"

#include <algorithm>
#include <optional>

#include "launcher/player.h"
#include "platform/slashpath.h"

namespace orvane {

namespace {

bool hasBlocks(const release& r, const std::string& path) {
  if (!r.Blocks) return false;
  const auto found = r.Blocks->find(path);
  return found != r.Blocks->end() && !found->second.empty();
}

// A release folder of the target that is not selected and holds exactly what change
// detection accepts of the target's folder in force: what a patch leaves when it ends
// between the staging folder's rename and activate. Empty when there is none.
Result<std::string> builtBefore(installation& i) {
  const std::string prefix = "client-" + std::to_string(i.target->Release) + "-";
  std::vector<std::string> names;
  const Error listed = i.root.walk(".", [&](const std::string& path, const Result<entryInfo>& e) -> Result<walkNext> {
    if (path == ".") return walkNext::enter;
    const std::string_view nonce = std::string_view(path).substr(std::min(path.size(), prefix.size()));
    if (e && e->folder && path.starts_with(prefix) && path != i.selected.Folder && nonce.size() == 16 &&
        nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      names.push_back(path);
    }
    return walkNext::skip;
  });
  if (listed) return fail(listed);
  // Each is judged as the selection of the target would be.
  for (const std::string& name : names) {
    auto repair = i.needsRepair(current{i.target->Release, digestText(i.target->digest), name, {}});
    if (Error err = i.ctx.err()) return fail(err);
    // A folder that cannot be judged is left alone, like one that needs a repair.
    if (repair && !*repair) return name;
  }
  return std::string();
}

// Selects the folder that builtBefore finds, under a fresh name: a rename that flushes the
// managed folder, which the patch that built it may not have done before it ended.
// Nothing when there is none or it cannot be had; then the transaction runs.
std::optional<Error> selectBuiltBefore(installation& i) {
  auto built = builtBefore(i);
  if (Error err = i.ctx.err()) return err;
  // A managed folder that cannot be listed fails the transaction too, with its own error.
  if (!built || built->empty()) return std::nullopt;
  // About the feed, not the folder: the transaction would end at the same check.
  if (Error err = i.confirmTarget()) return err;
  const std::string name = "client-" + std::to_string(i.target->Release) + "-" + nonce();
  // Not renamed, or renamed without the flush that makes it last (errUnflushed): not
  // selected. The folder stays, unselected, as after a kill.
  if (i.root.rename(*built, name)) return std::nullopt;
  current record;
  record.Folder = name;
  return i.activate(std::move(record));
}

}  // namespace

Error installation::patch() {
  if (!target) return errVerify;

  // Adoption: the selected folder already holds exactly the newer release's files.
  if (target->Release > selected.Release && sameGame(selected)) {
    auto repair = checkPayload(selected);
    if (!repair) return repair.error();
    if (!*repair) {
      if (Error err = confirmTarget()) return err;
      current adopted = selected;
      if (adopted.ContentDigest.empty()) adopted.ContentDigest = adopted.Digest;
      return activate(std::move(adopted));
    }
  }

  // An earlier patch of this release that ended before its selection: nothing is
  // fetched again.
  if (auto reused = selectBuiltBefore(*this)) return *reused;

  const std::string staging = std::string(kStagingPrefix) + digestText(target->digest);
  const Error made = root.makeFolder(staging, 0700);
  if (made && !existsAlready(made)) return made;
  auto folder = info(root, staging);
  if (!folder) return folder.error();
  if (!folder->folder) return made ? made : errFolder;
  // Temporary files that earlier attempts failed to remove go before this one adds its
  // own: while every attempt fails, the inventory after the downloads never runs.
  if (Error err = removeTemporary(root, staging, payload)) return err;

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
