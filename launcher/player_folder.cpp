// The per-user data folder: found through LocalAppData, created when missing, and
// trusted only as a real folder, never through a link in its place.
#include "launcher/player.h"

namespace orvane {

Result<root> subroot(const root& parent, std::string_view name) {
  if (Error err = parent.makeFolder(name, 0700); err && !existsAlready(err)) return fail(errFolder);
  auto e = parent.describe(name);
  if (!e || !e->folder || e->link()) return fail(errFolder);
  auto opened = parent.openRoot(name);
  if (!opened) return fail(errFolder);
  return opened;
}

Result<root> playerBase() {
  const std::optional<std::string> cache = localAppData();
  if (!cache || cache->empty() || !absolutePath(*cache)) return fail(errFolder);
  if (makeFullFolders(*cache, 0700)) return fail(errFolder);
  auto base = root::open(*cache);
  if (!base) return fail(errFolder);
  // The cache folder's root is only a step on the way; it closes when this returns.
  return subroot(*base, kDataFolder);
}

}  // namespace orvane
