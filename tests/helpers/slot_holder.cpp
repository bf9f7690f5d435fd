// Takes a named object in a process of its own, says so on standard output, and keeps
// it until its standard input ends (then gives it up, says "released" and ends with 0)
// or until it is killed.
//   slot_holder gate <name>          the gate without waiting: "held" or "updating"
//   slot_holder event <name>         a slot event: "held" or "taken"
//   slot_holder denied-gate <name>   (Windows) creates the mutex with a DACL that lets
//   slot_holder denied-event <name>  nobody else open it: "held"
//   slot_holder probe <base>         tests the gate and both slots of <base> and lets
//                                    them go at once: "gate=free|busy slot1=... slot2=..."
//   slot_holder wait                 "ready", then waits; holds what it inherited
// Any failure: "error <value>" and status 1.
#include <cstdio>
#include <string>

#include "launcher/player.h"
#include "launcher/slots.h"
#include "platform/console.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

using namespace orvane;

namespace {

void say(const std::string& line) { (void)writeStdout(line + "\n"); }

int failed(const Error& err) {
  say("error " + std::to_string(err.code().value()));
  return 1;
}

void waitForEndOfInput() {
  while (std::fgetc(stdin) != EOF) {
  }
}

int hold(std::unique_ptr<lease> held) {
  say("held");
  waitForEndOfInput();
  if (Error err = held->close()) return failed(err);
  say("released");
  return 0;
}

#ifdef _WIN32
int holdDenied(const std::string& name, bool gate) {
  // An empty DACL: every other open of the object is refused, also for this user.
  ACL acl;
  SECURITY_DESCRIPTOR sd;
  if (!InitializeAcl(&acl, sizeof acl, ACL_REVISION) || !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE)) {
    return failed(win32Error(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
  const std::wstring full = toWide("Global\\" + name).value();
  HANDLE h = gate ? CreateMutexW(&sa, TRUE, full.c_str()) : CreateEventW(&sa, TRUE, FALSE, full.c_str());
  if (h == nullptr) return failed(win32Error(GetLastError()));
  say("held");
  waitForEndOfInput();
  CloseHandle(h);
  say("released");
  return 0;
}
#endif

int probe(const std::string& base) {
  std::string out;
  auto gate = acquire(base + ".Update", true, false);
  if (!gate && !matches(gate.error(), errUpdating)) return failed(gate.error());
  out += gate ? "gate=free" : "gate=busy";
  for (const char* n : {"1", "2"}) {
    auto slot = acquire(base + ".Play" + n, false, false);
    if (!slot) return failed(slot.error());
    out += std::string(" slot") + n + (*slot ? "=free" : "=taken");
    if (*slot) (void)(*slot)->close();
  }
  if (gate) (void)(*gate)->close();
  say(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = test::programArguments(argc, argv);
  if (args.size() == 2 && args[1] == "wait") {
    say("ready");
    waitForEndOfInput();
    return 0;
  }
  if (args.size() != 3) return 64;
  const std::string& mode = args[1];
  const std::string& name = args[2];
  if (mode == "probe") return probe(name);
#ifdef _WIN32
  if (mode == "denied-gate" || mode == "denied-event") return holdDenied(name, mode == "denied-gate");
#endif
  if (mode != "gate" && mode != "event") return 64;
  auto got = acquire(name, mode == "gate", false);
  if (!got) {
    if (matches(got.error(), errUpdating)) {
      say("updating");
      return 0;
    }
    return failed(got.error());
  }
  if (!*got) {
    say("taken");
    return 0;
  }
  return hold(std::move(*got));
}
