// The run under the update gate: change detection and the patch handed to the gate as
// its check and its change, so that one copy at a time updates the managed folder.
#include "launcher/install.h"

#include "launcher/feed.h"
#include "launcher/settings.h"
#include "launcher/slots.h"

namespace orvane {

Result<playSlot> installation::prepare(const noticeSink& notice) {
  return prepareNamed(settings::objectBase(), notice);
}

Result<playSlot> installation::prepareNamed(std::string_view base, const noticeSink& notice) {
  const checkFunction check = [&]() -> Result<bool> {
    Result<bool> needed = changed();
    if (needed && notice && target) notice(target->Notice);
    return needed;
  };
  const patchFunction apply = [&] {
    Error err = patch();
    patched = !err;
    return err;
  };
  // A player's feed tests the gate once; anything else waits for it.
  const bool wait = feed == nullptr || !feed->player;
  return prepareLocked(base, check, apply, wait);
}

}  // namespace orvane
