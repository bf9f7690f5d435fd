// Runs checkSelf in a process of its own, against a release whose native launcher
// entry the arguments give:
//   self_check <bytes> <sha256>   exit 0: no error, 10: errVerify, 11: errFolder, 12: other
//   self_check none               the same with no native launcher entry
#include <string>

#include "launcher/player.h"
#include "launcher/starter.h"
#include "tests/support/support.h"

using namespace orvane;

int main(int argc, char** argv) {
  const auto args = test::programArguments(argc, argv);
  release r;
  r.Launchers.push_back(entry{"Orvane-Core-darwin-arm64", 1, std::string(64, '0'), true});
  if (args.size() == 3) {
    r.Launchers.push_back(entry{launcherName(), std::stoll(args[1]), args[2], true});
  } else if (args.size() != 2 || args[1] != "none") {
    return 64;
  }
  const Error err = checkSelf(r);
  if (!err) return 0;
  if (err == errVerify) return 10;
  if (err == errFolder) return 11;
  return 12;
}
