// Leases on the machine-wide named objects and the update gate, across real processes:
// slot_holder takes an object in a process of its own and keeps it until told to
// finish, or until it is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "launcher/player.h"
#include "launcher/slots.h"
#include "tests/support/process.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::runningProgram;

// Tests in one Wine prefix share Global\, and runs may overlap: every test its own names.
std::string uniqueBase() {
  // Two draws are joined into one 64-bit number. The first is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  std::random_device random;
  const std::uint64_t r = (std::uint64_t{random()} << 32) | random();
  return "OrvaneTest." + std::to_string(r) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

runningProgram startHolder(const std::vector<std::string>& args) {
  return runningProgram::start(test::helperPath("slot_holder"), args).value();
}

// A process holding `name` as the gate ("gate") or a slot event ("event").
runningProgram holder(const std::string& mode, const std::string& name) {
  // Waiting for "held" is what orders the processes: when this returns, the other one has the
  // object, and a test may rely on it without sleeping.
  runningProgram p = startHolder({mode, name});
  EXPECT_EQ(p.readLine(), "held") << mode << " " << name;
  return p;
}

// What another process finds of `base`: "gate=free|busy slot1=free|taken slot2=...".
std::string probe(const std::string& base) {
  // Waits for the process to end, so the probe itself holds nothing by the time the caller goes
  // on.
  runningProgram p = startHolder({"probe", base});
  std::string line = p.readLine();
  EXPECT_EQ(p.wait().value(), 0u);
  return line;
}

// What another process gets when it tries `name` once.
std::string tryElsewhere(const std::string& mode, const std::string& name) {
  // The answer is "held", "taken" or "updating". After "held" the object is given up again and the
  // process has ended before this returns, so that trying does not change what later steps find.
  runningProgram p = startHolder({mode, name});
  std::string line = p.readLine();
  if (line == "held") {
    p.closeInput();
    EXPECT_EQ(p.readLine(), "released");
  }
  EXPECT_EQ(p.wait().value(), 0u);
  return line;
}

// Closing its input tells the holder to finish. Once it has exited, the caller can count on the
// object being free.
void release(runningProgram& p) {
  p.closeInput();
  EXPECT_EQ(p.readLine(), "released");
  EXPECT_EQ(p.wait().value(), 0u);
}

// No "released" line can come from a killed process, so waiting for its end is the sign that it is
// gone. Its exit status says nothing useful and is dropped.
void crash(runningProgram& p) {
  p.kill();
  (void)p.wait();
}

// acquire has three outcomes: an error, a null lease for a slot that is taken, and a lease. An
// error is recorded as a test failure here, so a test that expects nullptr passes only for a taken
// slot.
std::unique_ptr<lease> take(const std::string& name, bool gate, bool wait = false,
                            std::chrono::milliseconds patience = kGateWait) {
  auto got = acquire(name, gate, wait, patience);
  EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error().code().message());
  return got ? std::move(*got) : nullptr;
}

// ---- play-slot events ----

TEST(Lease, SlotTakenExactlyWhileAnotherProcessHoldsIt) {
  // A slot must come free both when its holder gives it up and when the holder dies, so both ways
  // run through the same steps.
  for (const bool killed : {false, true}) {
    const std::string name = uniqueBase() + (killed ? ".killed" : ".closed");
    runningProgram other = holder("event", name);
    EXPECT_EQ(take(name, false), nullptr);
    EXPECT_EQ(tryElsewhere("event", name), "taken");
    killed ? crash(other) : release(other);

    auto mine = take(name, false);
    ASSERT_NE(mine, nullptr) << "killed=" << killed;
    EXPECT_EQ(tryElsewhere("event", name), "taken");
    EXPECT_FALSE(mine->close());
    // The failed second close must not disturb the slot, which the next line finds free.
    EXPECT_TRUE(mine->close()) << "a second close must fail";
    EXPECT_EQ(tryElsewhere("event", name), "held");
  }
}

TEST(Lease, SameEventTwiceInOneProcess) {
  const std::string name = uniqueBase();
  auto first = take(name, false);
  ASSERT_NE(first, nullptr);
  // A slot is exclusive even within one process and thread, unlike the gate, which nests.
  EXPECT_EQ(take(name, false), nullptr);
  // Slot leases leave the thread's pin count at 0; gate leases raise it.
  EXPECT_EQ(threadPins(), 0);
  EXPECT_FALSE(first->close());
  // Had the second attempt kept its handle, the event would still exist now.
  auto again = take(name, false);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->close());
}

TEST(Lease, InheritKeepsTheSlotTakenWhileTheChildRuns) {
  const std::string name = uniqueBase();
  playSlot slot{1, take(name, false)};
  ASSERT_NE(slot.slotLease, nullptr);
  childProcess child;
  EXPECT_FALSE(slot.inherit(child));
  // inherit adds the slot's object to the list that is passed on when the child is started.
  ASSERT_EQ(child.objects.size(), 1u);

  auto started = runningProgram::start(test::helperPath("slot_holder"), {"wait"}, child.objects);
  ASSERT_TRUE(started);
  // The child must be up before the slot is closed here, so that the object is in its hands by
  // then.
  EXPECT_EQ(started->readLine(), "ready");
  EXPECT_FALSE(slot.close());
  // This process has closed its own lease, so what keeps the slot taken is the object the child
  // was given.
  EXPECT_EQ(take(name, false), nullptr) << "the child holds the slot";
  started->closeInput();
  EXPECT_EQ(started->wait().value(), 0u);
  auto after = take(name, false);
  EXPECT_NE(after, nullptr);
}

TEST(Lease, NameWithNulIsRefused) {
  // The length 2 keeps the NUL in the name; without it the literal would add nothing and the name
  // would be an ordinary one.
  const std::string name = uniqueBase() + std::string("\0x", 2);
  for (const bool gate : {false, true}) {
    auto got = acquire(name, gate, true, 50ms);
    EXPECT_FALSE(got) << "gate=" << gate;
    if (!got) {
      // A bad name must not look like a gate that is held, which a caller could take for an update
      // in progress.
      EXPECT_FALSE(matches(got.error(), errUpdating));
    }
    EXPECT_EQ(threadPins(), 0);
  }
}

TEST(Lease, AccessDeniedCounts) {
#ifndef _WIN32
  GTEST_SKIP() << "abstract socket names carry no access rights";
#else
  const std::string base = uniqueBase();
  runningProgram event = holder("denied-event", base + ".Play1");
  auto slot = acquire(base + ".Play1", false, false);
  ASSERT_TRUE(slot) << slot.error().code().message();
  // The two kinds report the same situation differently: a slot gives a null lease without an
  // error, the gate gives errUpdating.
  EXPECT_EQ(*slot, nullptr) << "an event this user may not open is a taken slot";

  runningProgram gate = holder("denied-gate", base + ".Update");
  auto got = acquire(base + ".Update", true, true, 50ms);
  ASSERT_FALSE(got);
  EXPECT_TRUE(matches(got.error(), errUpdating));
  EXPECT_EQ(threadPins(), 0);
  release(event);
  release(gate);
#endif
}

// ---- the update gate ----

TEST(Gate, HeldElsewhereIsRefused) {
  const std::string name = uniqueBase();
  runningProgram other = holder("gate", name);
  for (const bool wait : {false, true}) {
    const auto patience = 300ms;
    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto start = std::chrono::steady_clock::now();
    auto got = acquire(name, true, wait, patience);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got) << "wait=" << wait;
    EXPECT_TRUE(matches(got.error(), errUpdating));
    EXPECT_EQ(threadPins(), 0);
    // A wait that gives up is refused only once its patience has passed (a system
    // timer may end it a tick early).
    if (wait) {
      // With a patience of 300 ms at least 280 must have passed. There is no upper bound, since a
      // busy machine may wake the thread late.
      EXPECT_GE(took, patience - 20ms) << "gave up before its patience";
    }
  }
  EXPECT_EQ(tryElsewhere("gate", name), "updating");
  release(other);
}

TEST(Gate, FreedByCloseOrDeathIsTaken) {
  struct row {
    const char* how;
    bool killed;
    bool whileWaiting;  // freed while this process waits, or before it tries once
  };
  const row rows[] = {
      {"closed while waiting", false, true},
      {"killed while waiting", true, true},
      {"killed before a single test", true, false},
  };
  for (const auto& r : rows) {
    // The two flags keep the names of the rows apart: .01, .11 and .10.
    const std::string name = uniqueBase() + "." + std::to_string(r.killed) + std::to_string(r.whileWaiting);
    runningProgram other = holder("gate", name);
    auto end = [&] { r.killed ? crash(other) : release(other); };
    std::unique_ptr<lease> got;
    if (r.whileWaiting) {
      // The holder ends 100 ms into the wait. The 60 s of patience is only a ceiling, wide enough
      // for a slow machine, and costs nothing when the gate comes free early.
      std::thread ender([&] {
        std::this_thread::sleep_for(100ms);
        end();
      });
      got = take(name, true, true, 60s);
      // The thread uses other and end by reference, and destroying a thread that was not joined
      // would end the program.
      ender.join();
    } else {
      end();
      got = take(name, true, false);
    }
    ASSERT_NE(got, nullptr) << r.how;
    // A gate left by a killed process is taken like one that was closed: one lease, one pin and no
    // error.
    EXPECT_EQ(threadPins(), 1);
    EXPECT_EQ(tryElsewhere("gate", name), "updating") << r.how;
    EXPECT_FALSE(got->close());
    EXPECT_EQ(threadPins(), 0);
    EXPECT_EQ(tryElsewhere("gate", name), "held") << r.how;
  }
}

TEST(Gate, NestsAndBelongsToItsThread) {
  const std::string name = uniqueBase();
  auto outer = take(name, true);
  // The same thread may take the gate again, and each lease counts as one pin.
  auto inner = take(name, true);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(threadPins(), 2);

  childProcess child;
  EXPECT_TRUE(inner->inherit(child)) << "a child cannot hold the gate for this thread";
  // A refused inherit leaves the child's list as it was.
  EXPECT_TRUE(child.objects.empty());

  Error elsewhere;
  // A close on another thread fails and changes nothing: the count here stays 2, and inner can
  // still be closed properly below.
  std::thread([&] { elsewhere = inner->close(); }).join();
  EXPECT_TRUE(elsewhere) << "closed on a foreign thread";
  EXPECT_EQ(threadPins(), 2);

  EXPECT_FALSE(inner->close());
  EXPECT_EQ(threadPins(), 1);
  EXPECT_EQ(tryElsewhere("gate", name), "updating") << "the outer lease still holds it";
  EXPECT_FALSE(outer->close());
  EXPECT_EQ(threadPins(), 0);
  EXPECT_EQ(tryElsewhere("gate", name), "held");
}

// ---- prepareLocked ----

TEST(PrepareLocked, Outcomes) {
  // An error with a cause inside, so that the check on wrapped() below can tell whether the cause
  // survives the way up.
  const Error checkFailure = wrap(errVerify, errnoError(5));
  // One situation and its expected outcome. check and patch are what the two callbacks return, an
  // empty patch meaning success.
  struct row {
    const char* what;
    bool gateTaken, slot1Taken, slot2Taken;
    Result<bool> check;
    Error patch;
    int slot;           // the slot handed back, 0 for an error
    Error err;
    bool checkCalled, patchCalled;
  };
  // Without a change one free slot is enough, and the lower number wins. A change needs both slots
  // free, or it ends in errGameRunning before the patch is called. With the gate held or both
  // slots taken, not even the check runs.
  const row rows[] = {
      {"all free, no change", false, false, false, false, {}, 1, {}, true, false},
      {"slot 1 taken, no change", false, true, false, false, {}, 2, {}, true, false},
      {"slot 2 taken, no change", false, false, true, false, {}, 1, {}, true, false},
      {"both taken", false, true, true, true, {}, 0, errSlotsFull, false, false},
      {"slot 1 taken, change", false, true, false, true, {}, 0, errGameRunning, true, false},
      {"slot 2 taken, change", false, false, true, true, {}, 0, errGameRunning, true, false},
      {"all free, change", false, false, false, true, {}, 1, {}, true, true},
      {"patch fails", false, false, false, true, errNoSpace, 0, errNoSpace, true, true},
      {"check fails", false, false, false, fail(checkFailure), {}, 0, checkFailure, true, false},
      {"gate held elsewhere", true, false, false, true, {}, 0, errUpdating, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The row's index goes into the name, so holders from one row cannot affect the next.
    const std::string base = uniqueBase() + "." + std::to_string(&r - rows);
    std::vector<runningProgram> others;
    if (r.gateTaken) others.push_back(holder("gate", base + ".Update"));
    if (r.slot1Taken) others.push_back(holder("event", base + ".Play1"));
    if (r.slot2Taken) others.push_back(holder("event", base + ".Play2"));

    int checks = 0, patches = 0;
    std::string duringPatch;
    auto got = prepareLocked(
        base,
        [&]() -> Result<bool> {
          ++checks;
          // The gate is already held when the check runs, so its answer cannot be outdated by
          // another process's update.
          EXPECT_EQ(threadPins(), 1);
          return r.check;
        },
        [&]() -> Error {
          ++patches;
          duringPatch = probe(base);
          return r.patch;
        },
        false);

    EXPECT_EQ(checks, r.checkCalled ? 1 : 0);
    EXPECT_EQ(patches, r.patchCalled ? 1 : 0);
    if (r.patchCalled) {
      // Both slots are held during the patch, not just the one handed back, so no other process
      // can take one while files change.
      EXPECT_EQ(duringPatch, "gate=busy slot1=taken slot2=taken");
    }
    if (r.slot != 0) {
      ASSERT_TRUE(got) << got.error().code().message();
      EXPECT_EQ(got->number, r.slot);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), r.err);
      // Equality alone is not relied on for the causes: their number must match too.
      EXPECT_EQ(got.error().wrapped().size(), r.err.wrapped().size());
    }
    // The gate is given up before prepareLocked returns, also when a slot is handed back.
    EXPECT_EQ(threadPins(), 0);

    // Afterwards another process finds only what others hold and the slot handed back.
    auto state = [](bool taken) { return taken ? "=taken" : "=free"; };
    // After "all free, change" this is "gate=free slot1=taken slot2=free": slot 2, held for the
    // patch, has been given back.
    EXPECT_EQ(probe(base), std::string(r.gateTaken ? "gate=busy" : "gate=free") + " slot1" +
                               state(r.slot1Taken || r.slot == 1) + " slot2" + state(r.slot2Taken || r.slot == 2));
    if (got) {
      EXPECT_FALSE(got->close());
      EXPECT_NE(take(base + ".Play" + std::to_string(r.slot), false), nullptr) << "close gives the slot up";
    }
  }
}

TEST(Gate, SingleTestDoesNotWaitOutItsPatience) {
  // The gate comes free a second after the test; a test that waited would get it.
  const std::string name = uniqueBase();
  runningProgram other = holder("gate", name);
  std::thread ender([&] {
    std::this_thread::sleep_for(1s);
    release(other);
  });
  // The 60 s must have no effect, because wait is false.
  auto got = acquire(name, true, false, 60s);
  ender.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(matches(got.error(), errUpdating));
  EXPECT_EQ(threadPins(), 0);
}

TEST(PrepareLocked, WaitsForTheGateWhenAsked) {
  const std::string base = uniqueBase();
  runningProgram other = holder("gate", base + ".Update");
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    release(other);
  });
  // The check reports no change, so the patch is not needed and slot 1 is handed back as soon as
  // the gate is free.
  auto got = prepareLocked(
      base, []() -> Result<bool> { return false; }, [] { return Error(); }, true, 60s);
  ender.join();
  ASSERT_TRUE(got) << got.error().code().message();
  EXPECT_EQ(got->number, 1);
  EXPECT_FALSE(got->close());
}

TEST(PrepareLocked, SlotFailureIsPassedUpAndNothingStaysHeld) {
#ifndef _WIN32
  GTEST_SKIP() << "a socket name has no object kind that could make creating a slot fail";
#else
  // A mutex under a slot's name: creating the slot's event fails (ERROR_INVALID_HANDLE).
  for (const int clash : {1, 2}) {
    SCOPED_TRACE(clash);
    const std::string base = uniqueBase() + "." + std::to_string(clash);
    // The slot without the clash: 2 for 1, and 1 for 2.
    const int other = 3 - clash;
    // A holder in "gate" mode makes the mutex, here under a slot's name.
    runningProgram squatter = holder("gate", base + ".Play" + std::to_string(clash));
    int checks = 0;
    auto got = prepareLocked(
        base,
        [&]() -> Result<bool> {
          ++checks;
          return false;
        },
        [] { return Error(); }, false);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), win32Error(6));
    // A clash on either slot ends the call before the check, even with the other slot free.
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(threadPins(), 0);
    // The failure must leave nothing behind: both the gate and the other slot can be taken at once
    // by another process.
    EXPECT_EQ(tryElsewhere("gate", base + ".Update"), "held");
    EXPECT_EQ(tryElsewhere("event", base + ".Play" + std::to_string(other)), "held");
    release(squatter);
  }
#endif
}

}  // namespace
}  // namespace orvane
