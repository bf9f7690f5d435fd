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
  auto out = newFile::open(to, name, e);
  if (!out) return fail(out.error());
  if (Error err = (*out)->fill(**copy)) return fail(err);
  // errVerify from finish is its own check of size and digest, nothing else.
  const Error err = (*out)->finish();
  if (err != errVerify) return err ? fail(err) : Result<bool>(true);
  // The run goes on, and nothing later meets the copy's temporary file again: a
  // removal that may not last is reported.
  if (Error removed = (*out)->discard(); matches(removed, errUnflushed)) return fail(removed);
  return false;
}

}  // namespace

Error installation::obtain(const std::string& name, const entry& e) {
  if (!feed || !target) return errVerify;
  const std::vector<std::string>* blocks = nullptr;
  if (target->Blocks) {
    const auto found = target->Blocks->find(e.Path);
    if (found != target->Blocks->end() && !found->second.empty()) blocks = &found->second;
  }
  struct localSource {
    const orvane::root* r;
    std::string folder;
    bool checkFirst;
  };
  // An update finds a large file changed in the selected folder as often as not, and
  // its blocks are then looked for in that copy: a copy made in vain would write the
  // whole file for nothing. That copy is checked before it is copied; every other one
  // is read once.
  std::vector<localSource> sources;
  if (!selected.Folder.empty()) sources.push_back({&root, selected.Folder, blocks != nullptr});
  if (previous) sources.push_back({&*previous, ".", false});
  for (const localSource& s : sources) {
    const std::string path = slashpath::join(s.folder, e.Path);
    if (s.checkFirst) {
      auto valid = verifyFile(*s.r, path, e);
      if (!valid) return valid.error();
      if (!*valid) continue;
    }
    auto copied = copyLocal(*s.r, path, root, name, e);
    if (!copied) return copied.error();
    if (*copied) return {};
  }

  if (blocks) return obtainBlocks(name, e, *blocks);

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
