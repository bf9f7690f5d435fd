// Runs change detection and the patch transaction of the engine in a process of its own,
// so that a test can kill it for real in the middle of a patch.
//   patch_runner <origin> <key hex> <managed folder> [quiet]
// Reports each progress call as "progress <name> <done> <planned>" on standard output
// (quiet: the engine still reports, nothing is written, so that the writes of the run
// are the engine's own),
// then "done" (status 0), or "error <category> <value>[<-<what it wraps>...]" and
// "message <the player's message for it>" (status 1).
#include <string>

#include "launcher/feed.h"
#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/console.h"
#include "tests/support/published_feed.h"
#include "tests/support/support.h"

using namespace orvane;

namespace {

void say(const std::string& line) { (void)writeStdout(line + "\n"); }

int failed(const Error& err) {
  say("error " + toString(err));
  say("message " + playerError(err));
  return 1;
}

std::string unhex(std::string_view text) {
  std::string out;
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = test::programArguments(argc, argv);
  const bool quiet = args.size() == 5 && args[4] == "quiet";
  if (args.size() != 4 && !quiet) return failed(errVerify);
  auto f = newFeed(args[1], unhex(args[2]), false, test::quickFeed());
  if (!f) return failed(f.error());
  f->player = true;
  auto r = root::open(args[3]);
  if (!r) return failed(r.error());
  installation i(runSetup{.root = std::move(*r),
                          .feed = &*f,
                          .report = [quiet](const std::string& name, std::int64_t done, std::int64_t planned) {
                            if (!quiet) say("progress " + name + " " + std::to_string(done) + " " + std::to_string(planned));
                          }});
  auto needed = i.changed();
  if (!needed) return failed(needed.error());
  if (*needed) {
    if (Error err = i.patch()) return failed(err);
  }
  say("done");
  return 0;
}
