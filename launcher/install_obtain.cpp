// Obtaining one payload file: from a copy on disk, judged by its digest as it is copied,
// from its blocks, or as a whole-file download, always written through a verified
// temporary file.
#include "launcher/install.h"

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/slashpath.h"

namespace orvane {

namespace {

// The copy of `e` at `path` of `from`, written to `name` of `to` while it is hashed, so
// that it is read once: true when it was exactly `e` and stands at `name` now; false
// when it is missing or of another size or content, and then nothing stands at `name`
// (the temporary file of a copy that differs is removed).
Result<bool> copyLocal(const root& from, const std::string& path, const root& to, const std::string& name,
                       const entry& e) {
  auto sized = sizedAs(from, path, e);
  if (!sized || !*sized) return sized;
  auto copy = from.openRead(path);
  if (!copy) return fail(copy.error());
  // errVerify from writeNew is its own check of size and digest, nothing else.
  const Error err = writeNew(to, name, **copy, e);
  if (err == errVerify) return false;
  if (err) return fail(err);
  return true;
}

}  // namespace

Error installation::obtain(const std::string& name, const entry& e) {
  if (!feed || !target) return errVerify;
  struct localSource {
    const orvane::root* r;
    std::string folder;
  };
  std::vector<localSource> sources;
  if (!selected.Folder.empty()) sources.push_back({&root, selected.Folder});
  if (previous) sources.push_back({&*previous, "."});
  for (const localSource& s : sources) {
    auto copied = copyLocal(*s.r, slashpath::join(s.folder, e.Path), root, name, e);
    if (!copied) return copied.error();
    if (*copied) return {};
  }

  if (target->Blocks) {
    const auto found = target->Blocks->find(e.Path);
    if (found != target->Blocks->end() && !found->second.empty()) return obtainBlocks(name, e, found->second);
  }

  // A bootstrap feed serves the core launcher under its platform name only.
  const std::string remote = starter && feed->bootstrap ? launcherName() : e.Path;
  auto in = fetch(target->FilesBase + remote, e.Bytes, e.Path);
  if (!in) return in.error();
  if (Error err = writeNew(root, name, **in, e)) return err;
  downloaded.push_back(e.Path);
  received += e.Bytes;
  return {};
}

}  // namespace orvane
