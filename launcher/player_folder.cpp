// The per-user data folder: found through LocalAppData, created when missing, and
// trusted only as a real folder, never through a link in its place.
#include "launcher/player_folder.h"

#include "launcher/player.h"

namespace orvane {

Result<root> subroot(const root& parent, std::string_view name) {
  if (Error err = parent.makeFolder(name, 0700); err && !existsAlready(err)) return fail(wrap(errFolder, err));
  auto e = parent.describe(name);
  if (!e) return fail(wrap(errFolder, e.error()));
  if (!e->folder || e->link()) return fail(errFolder);
  auto opened = parent.openRoot(name);
  if (!opened) return fail(wrap(errFolder, opened.error()));
  return opened;
}

Result<root> playerBase() {
  const std::optional<std::string> cache = localAppData();
  if (!cache || cache->empty() || !absolutePath(*cache)) return fail(errFolder);
  if (Error err = makeFullFolders(*cache, 0700)) return fail(wrap(errFolder, err));
  auto base = root::open(*cache);
  if (!base) return fail(wrap(errFolder, base.error()));
  // The cache folder's root is only a step on the way; it closes when this returns.
  return subroot(*base, kDataFolder);
}

}  // namespace orvane
