// Native starter selection: ties the installation engine to the update gate and yields
// the core launcher to start.
#include "launcher/starter_native.h"

#include "launcher/player.h"
#include "launcher/settings.h"
#include "launcher/slots.h"
#include "platform/path.h"

namespace orvane {

namespace {

Result<playSlot> prepareNamed(installation& inst, std::string_view base, const noticeSink& notice) {
  const checkFunction check = [&]() -> Result<bool> {
    Result<bool> needed = inst.changed();
    if (needed && notice && inst.target) notice(inst.target->Notice);
    return needed;
  };
  const patchFunction apply = [&] { return inst.patch(); };
  // A player's feed tests the gate once; anything else waits for it.
  const bool wait = inst.feed == nullptr || !inst.feed->player;
  return prepareLocked(base, check, apply, wait);
}

}  // namespace

Result<playSlot> installation::prepare(const std::function<void(const std::string&)>& notice) {
  return prepareNamed(*this, settings::objectBase(), notice);
}

std::string installation::client() const { return cleanPath(fullJoin(root.name(), selected.Folder)); }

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

  auto inst = std::make_unique<installation>();
  inst->root = std::move(*managed);
  inst->ctx = ctx;
  inst->feed = &f;
  inst->free = space;
  inst->starter = true;
  inst->report = report;
  // The managed root closes on every way out, the successful one included.
  struct closer {
    orvane::root& r;
    ~closer() { r.close(); }
  } closeManaged{inst->root};

  auto slot = prepareNamed(*inst, base, notice);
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
