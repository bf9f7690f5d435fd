// Fault injection with strace (Linux only): a program run with one invocation of one
// system call killed or failed, every invocation that changes the disk below a folder,
// the enumeration of all of them on several workers, and what the proofs tally.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvane::test {

// The system calls that can change a file system.
extern const std::vector<std::string> kDiskCalls;

// One invocation of one call, counted from 1 in the program's main thread.
struct callPoint {
  std::string call;
  int n = 0;
};

// A program to run: its path, its arguments, and variables ("NAME=value") added to
// its environment.
struct command {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

struct injectedRun {
  std::uint32_t status = 0;  // 128 + the signal for a killed program
  std::string out, err;      // its standard output and error
  bool injected = false;     // the chosen invocation was reached
  bool diskCall = false;     // ... and it would change something below the folder
  std::string call;          // that invocation as strace showed it
};

// Runs `c` under strace with `action` ("signal=SIGKILL", "error=ENOSPC", ...) at `at`.
// Calls count as disk calls when they name something below `folder`; `work` holds the
// log and the streams.
injectedRun runInjected(const command& c, const std::string& folder, const callPoint& at, const std::string& action,
                        const std::string& work);
// Runs `c` without strace.
injectedRun runPlain(const command& c, const std::string& work);
// Every invocation, in one complete run of `c`, of each call that changes something
// below `folder` (open and openat: those that create).
std::map<std::string, std::vector<int>> diskInvocations(const command& c, const std::string& folder,
                                                        const std::string& work);
// How many times each call is made in one run of `c`.
std::map<std::string, int> callCounts(const command& c, const std::string& work);
// The first invocation of `call` in one run of `c` whose line in strace's log holds
// `text` (paths as strace -y shows them); 0 when there is none.
int invocationWith(const command& c, const std::string& call, const std::string& text, const std::string& work);

// Calls `visit`(worker, point) on `workers` threads for every point of `invocations`
// (diskInvocations): of open and openat the creating invocations alone; of every other
// call 1, 2, ... until `visit` says that its invocation was not reached (false).
void forEachPoint(const std::map<std::string, std::vector<int>>& invocations, unsigned workers,
                  const std::function<bool(unsigned worker, const callPoint& at)>& visit);

// What an enumeration found, for its report.
struct crashTally {
  std::map<std::string, int> diskPoints;  // by call
  int otherPoints = 0;                    // injected invocations that change nothing below the folder
  int windowPoints = 0;                   // states with a release folder built but not selected
  int stagedPoints = 0, storedPoints = 0; // states with staged files, with stored blocks
  std::set<std::string> windowFetches;    // what the next run fetched from such a state
  std::set<std::string> states;           // the distinct states the next run started from
  std::map<std::string, int> messages;    // the failed runs' messages, how often each
  std::vector<std::string> broken;

  int disk() const;
  // One line of figures and one of what was fetched from the window, on standard output.
  void report(const std::string& scenario, const std::string& action) const;
};

// The errno that an "error=..." action injects; 0 for a kill.
int injectedErrno(const std::string& action);

// The SHA-256 of a file's content as text, read once per file: files under their final
// names never change in place, so the digest is kept by the file's identity (device,
// inode, size, modification time).
class fileDigests {
 public:
  std::string of(const std::string& path);

 private:
  std::map<std::string, std::string> known_;
};

// The shape of a temporary file's name, ".part-" and 16 hex digits.
bool temporaryName(const std::string& name);

}  // namespace orvane::test
