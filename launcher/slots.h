// Machine-wide named objects: the update gate (a mutex) and the two play slots (events),
// and the operation that takes the gate, finds a free slot and runs an update under it.
//
// Windows: kernel objects named "Global\" + name. POSIX stand-in: a Unix socket bound to
// the abstract name "Global\" + name (Linux). Binding succeeds only while no socket holds
// the name, and the kernel gives the name up when its last holder closes it or dies, so
// nothing lies on disk to be replaced by a link or left stale after a crash. A slot is
// taken while some process holds its name; the gate's holder listens on its name so that
// a waiter can connect and learn at once (hang-up) when the holder lets go or dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace orvane {

// How long a waiting acquire of the gate waits for its owner to let go.
inline constexpr std::chrono::milliseconds kGateWait{120000};

// A child process described but not started yet. `inherit` of a slot lease adds the
// object it holds (a handle on Windows, a descriptor on POSIX) to `objects`; whoever
// starts the child hands each of them on (Windows: an inheritable duplicate; POSIX: a
// descriptor kept open across exec), so that the slot stays taken while the child runs.
struct childProcess {
  std::vector<std::uintptr_t> objects;
};

// A held named object. Closing gives it up; a lease that is destroyed unclosed is
// closed then. A gate lease belongs to the thread that took it.
class lease {
 public:
  virtual ~lease() = default;
  // Gives the object up. A second call fails without touching anything. A gate lease
  // closed on another thread than its own fails and stays held.
  virtual Error close() = 0;
  // Slot events: adds the held object to `child`. The gate: fails (a mutex is owned by
  // this process's thread and cannot be held on its behalf by a child).
  virtual Error inherit(childProcess& child) = 0;
};

// A chosen play slot: its number (1 or 2) and the lease of its event.
struct playSlot {
  int number = 0;
  std::unique_ptr<lease> slotLease;

  Error close();
  Error inherit(childProcess& child);
};

// Creates or opens the named object `name` ("Global\" is put in front) and decides
// whether the caller now holds it.
//   gate false (a play-slot event): a lease when the event is new; no lease and no error
//     when it exists already or this user may not open it (the slot is taken).
//   gate true (the update mutex): a lease once this thread owns the mutex (also when its
//     previous owner died holding it); errUpdating when another owner keeps it past the
//     wait (`wait` true: up to `patience`; false: a single test) or access is denied.
//     A gate lease pins the calling thread until it is closed; pins nest.
//   Any other failure: that platform error.
Result<std::unique_ptr<lease>> acquire(std::string_view name, bool gate, bool wait,
                                       std::chrono::milliseconds patience = kGateWait);

// How many gate leases the calling thread holds (each pins it).
int threadPins();

// The caller's change detection (() -> needed) and change (the patch).
using checkFunction = std::function<Result<bool>()>;
using patchFunction = std::function<Error()>;

// Takes the gate base + ".Update", probes the slots base + ".Play1" and ".Play2", runs
// `check` when a slot is free and `patch` when a change is needed and both are free, and
// hands back the lowest free slot. Every other object is released before it returns
// (slots in order, then the gate), on every way out.
Result<playSlot> prepareLocked(std::string_view base, const checkFunction& check, const patchFunction& patch,
                               bool wait, std::chrono::milliseconds patience = kGateWait);

// For the lease implementations: the pin count of the calling thread.
void pinThread();
void unpinThread();

}  // namespace orvane
