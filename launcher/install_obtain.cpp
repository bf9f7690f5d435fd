// Obtaining one payload file: from a verified copy on disk, from its blocks, or as a
// whole-file download, always written through a verified temporary file.
#include "launcher/install.h"

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/slashpath.h"

namespace orvane {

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
    const std::string path = slashpath::join(s.folder, e.Path);
    auto valid = verifyFile(*s.r, path, e);
    if (!valid) return valid.error();
    if (!*valid) continue;
    auto copy = s.r->openRead(path);
    if (!copy) return copy.error();
    return writeNew(root, name, **copy, e);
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
