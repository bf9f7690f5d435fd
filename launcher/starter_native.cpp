// Native starter selection: the managed folder opened, the run in starter mode made in
// one piece and prepared under the update gate, and the core launcher verified once more.
#include "launcher/starter.h"

#include "launcher/player.h"
#include "launcher/player_folder.h"
#include "launcher/settings.h"
#include "launcher/slots.h"
#include "platform/path.h"
#include "platform/scope.h"

namespace orvane {

Result<nativeStarter> selectNative(const context& ctx, const feed& f, const root& data, const noticeSink& notice,
                                   const progressSink& report) {
  return selectNativeNamed(settings::objectBase(), ctx, f, data, notice, report);
}

Result<nativeStarter> selectNativeNamed(std::string_view base, const context& ctx, const feed& f, const root& data,
                                        const noticeSink& notice, const progressSink& report) {
  // Created, described without following a link, and opened: a file or link in its
  // place ends the run here, before any named object or request.
  auto managed = subroot(data, kManagedFolder);
  if (!managed) return fail(managed.error());

  auto inst = std::make_unique<installation>(
      runSetup{.root = std::move(*managed), .ctx = ctx, .feed = &f, .starter = true, .report = report});
  // The managed root closes on every way out, the successful one included.
  const scopeExit closeManaged([&r = inst->root] { r.close(); });

  auto slot = inst->prepareNamed(base, notice);
  if (!slot) return fail(slot.error());
  // No slot is kept past this point.
  if (slot->close()) return fail(errOffline);

  if (inst->payload.empty()) return fail(errVerify);
  const entry launcher = inst->payload.front();
  const auto ok = verifyBuffered(inst->root, inst->selected.Folder + "/" + launcher.Path, launcher, {});
  if (!ok || !*ok) return fail(errVerify);

  std::string path = cleanPath(fullJoin(inst->client(), launcher.Path));
  return nativeStarter{std::move(inst), std::move(path)};
}

}  // namespace orvane
