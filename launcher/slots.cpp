#include "launcher/slots.h"

#include <array>
#include <string>
#include <system_error>

#include "launcher/player.h"
#include "platform/scope.h"

namespace orvane {

namespace {
// The program runs on one thread and never moves work between threads; the count makes
// the gate's thread ownership visible and checkable.
thread_local int pins = 0;

Error closedLease() { return std::make_error_code(std::errc::bad_file_descriptor); }
}  // namespace

void pinThread() { ++pins; }
void unpinThread() {
  if (pins > 0) --pins;
}
int threadPins() { return pins; }

Error playSlot::close() {
  if (!slotLease) return closedLease();
  return slotLease->close();
}

Error playSlot::inherit(childProcess& child) {
  if (!slotLease) return closedLease();
  return slotLease->inherit(child);
}

Result<playSlot> prepareLocked(std::string_view base, const checkFunction& check, const patchFunction& patch,
                               bool wait, std::chrono::milliseconds patience) {
  const std::string prefix(base);
  auto gate = acquire(prefix + ".Update", true, wait, patience);
  if (!gate) return fail(gate.error());
  if (!*gate) return fail(errUpdating);  // a gate is never "taken" without an error

  std::array<std::unique_ptr<lease>, 2> table;
  // Every way out: the slots still in the table, slot 1 first, then the gate.
  const scopeExit release([&table, &held = *gate] {
    for (auto& slot : table) {
      if (slot) (void)slot->close();
    }
    (void)held->close();
  });

  int freeCount = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto slot = acquire(prefix + ".Play" + std::to_string(i + 1), false, false);
    if (!slot) return fail(slot.error());
    table[i] = std::move(*slot);
    if (table[i]) ++freeCount;
  }
  if (freeCount == 0) return fail(errSlotsFull);

  const Result<bool> needed = check();
  if (!needed) return fail(needed.error());
  if (*needed) {
    if (freeCount != 2) return fail(errGameRunning);
    if (Error err = patch()) return fail(err);
  }

  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i]) return playSlot{static_cast<int>(i + 1), std::move(table[i])};
  }
  return fail(errSlotsFull);  // not reached: freeCount > 0
}

}  // namespace orvane
