// The running program is the core launcher of a release: its own file, links
// resolved, carries the launcher's exact name and content.
#include "launcher/starter.h"

#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/path.h"

namespace orvane {

const entry* nativeLauncher(const release& r) {
  const std::string name = launcherName();
  for (const entry& e : r.Launchers) {
    if (e.Path == name) return &e;
  }
  return nullptr;
}

Error checkSelf(const release& r) {
  auto self = programPath();
  if (!self) return wrap(errFolder, self.error());
  const entry* native = nativeLauncher(r);
  if (native == nullptr) return errVerify;
  const std::size_t sep = lastSeparator(*self);
  if (sep == std::string::npos) return errFolder;
  // Exact, case included: the resolved path spells the name as stored on disk.
  if (std::string_view(*self).substr(sep + 1) != native->Path) return errVerify;
  auto here = root::open(parentFolder(*self));
  if (!here) return wrap(errFolder, here.error());
  auto valid = verifyFile(*here, native->Path, *native);
  if (!valid || !*valid) return errVerify;
  return {};
}

}  // namespace orvane
