// Checks a release feed the way the program does: fetches "release.json" and its
// signature from ORIGIN, verifies them with the key, and prints what was accepted.
//
//   orvane-feed-check ORIGIN KEY_HEX [bootstrap|player|local]
//
// KEY_HEX is the hex of the PEM "PUBLIC KEY" block, the form of the built-in setting.
// The default mode is bootstrap, the one the program runs in.
#include <string>
#include <vector>

#include "launcher/player.h"
#include "launcher/release.h"
#include "platform/console.h"

using namespace orvane;

namespace {
void say(const std::string& line) { (void)writeStdout(line + "\n"); }

int refuse(const std::string& what, const Error& err) {
  (void)writeStderr("refused: " + what + ": " + playerError(err) + " (" + err.code().category().name() + ":" +
                    std::to_string(err.code().value()) + ")\n");
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 3 || args.size() > 4) {
    (void)writeStderr("usage: orvane-feed-check ORIGIN KEY_HEX [bootstrap|player|local]\n");
    return 2;
  }
  const std::string mode = args.size() == 4 ? args[3] : "bootstrap";
  if (mode != "bootstrap" && mode != "player" && mode != "local") return refuse("mode", errVerify);

  auto key = decodePublicKey(args[2]);
  if (!key) return refuse("key", key.error());
  // A local channel may be served over plain HTTP on 127.0.0.1; the others never.
  auto f = newFeed(args[1], *key, mode == "local");
  if (!f) return refuse("origin", f.error());
  f->player = mode != "local";
  f->bootstrap = mode == "bootstrap";

  auto r = f->current(context::background());
  if (!r) return refuse("release", r.error());
  say("release " + std::to_string(r->Release) + " accepted (" + mode + " rules)");
  say("digest  " + digestText(r->digest));
  say("files   " + r->FilesBase + " (" + std::to_string(r->Files.size()) + " payload files)");
  for (const entry& e : r->Launchers) {
    say("launcher " + e.Path + " " + std::to_string(e.Bytes) + " bytes sha256 " + e.SHA256);
  }
  return 0;
}
