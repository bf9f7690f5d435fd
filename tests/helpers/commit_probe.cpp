// Makes one commit through the file primitives in a process of its own, so that a test
// can trace its calls or make one of them fail (strace).
//   commit_probe <folder> write <path> <content>      atomicBytes
//   commit_probe <folder> rename <from> <to>          the root's rename
//   commit_probe <folder> activate <release folder>   activate, target release 33
// Prints "err=<category>:<value>[<-<what it wraps>]" ("err=none" on success), and for activate
// "selected=<Folder>" and "disk=<Folder>" (read back afterwards); exit status 0, or 64
// for arguments it does not know.
#include <cstdio>
#include <string>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "tests/support/support.h"

using namespace orvane;

int main(int argc, char** argv) {
  const auto args = test::programArguments(argc, argv);
  if (args.size() < 4) return 64;
  auto opened = root::open(args[1]);
  if (!opened) {
    std::printf("err=%s\n", toString(opened.error(), errorText::codes).c_str());
    return 0;
  }
  const std::string& op = args[2];
  if (op == "write" && args.size() == 5) {
    std::printf("err=%s\n", toString(atomicBytes(*opened, args[3], args[4]), errorText::codes).c_str());
  } else if (op == "rename" && args.size() == 5) {
    std::printf("err=%s\n", toString(opened->rename(args[3], args[4]), errorText::codes).c_str());
  } else if (op == "activate" && args.size() == 4) {
    installation inst(runSetup{.root = std::move(*opened)});
    auto target = std::make_shared<release>();
    target->Release = 33;
    target->digest = sha256Of("release body");
    inst.target = target;
    inst.selected = readSelection(inst.root).value_or(current{});
    const Error err = inst.activate(current{0, "", args[3], ""});
    std::printf("err=%s\n", toString(err, errorText::codes).c_str());
    std::printf("selected=%s\n", inst.selected.Folder.c_str());
    auto disk = readSelection(inst.root);
    std::printf("disk=%s\n", disk ? disk->Folder.c_str() : toString(disk.error(), errorText::codes).c_str());
  } else {
    return 64;
  }
  return 0;
}
