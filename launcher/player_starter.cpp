/*
 * Takes the program from its command line to its exit status. runMain picks the mode, calls the
 * start function and reports the error it returns. startPatcher is such a function: it opens the
 * feed and the data folder, has an installation selected, and gives that installation's digest and
 * received count to handoff, which runs the child and waits.
 */
#include "launcher/player_starter.h"

#include "launcher/alert.h"
#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/player_folder.h"
#include "launcher/starter.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/path.h"
#include "platform/scope.h"

namespace orvane {

mainOutputs processOutputs() {
  return {
      [](std::string_view s) { (void)writeStdout(s); },
      [](std::string_view s) { (void)writeStderr(s); },
      [](std::string_view s) { alert(s); },
  };
}

int runMain(std::span<const std::string> args, const startFunction& start, const mainOutputs& io) {
  if (args.size() == 1 && args[0] == "--licenses") {
    io.out(noticesText());
    return 0;
  }
  // Counts only as the sole argument: with a second one the run is an ordinary start, and a
  // failure goes to the box.
  const bool check = args.size() == 1 && args[0] == "--check";
  const Error err = start(context::background(), check);
  if (!err) return 0;
  const std::string message = playerError(err);
  if (check) {
    io.err(message + "\n");
  } else {
    io.box(message);
  }
  return 1;
}

Error startPatcher(const context& ctx, bool check) {
  auto f = playerFeed();
  if (!f) return f.error();
  f->bootstrap = true;
  // Released last on every way out: the feed's idle connections.
  const scopeExit closeIdle([&run = *f] {
    if (run.client) run.client->closeIdle();
  });
  // Closed before them: the data folder root.
  auto base = playerBase();
  if (!base) return base.error();
  const scopeExit closeBase([&r = *base] { r.close(); });

  auto chosen = selectNative(ctx, *f, *base, nullptr, nullptr);
  if (!chosen) return chosen.error();
  const installation& done = *chosen->install;
  if (!done.target) return errVerify;
  const auto arguments = handoffArguments(check, digestText(done.target->digest), done.received);
  return handoff(chosen->path, arguments);
}

Error handoff(const std::string& path, std::span<const std::string> arguments) {
  const bool check = !arguments.empty() && arguments[0] == "--check";
  auto status = runChild(path, arguments, parentFolder(path), check);
  // errLaunch has rank 1, so playerError shows its text whatever cause it wraps.
  if (!status) return wrap(errLaunch, status.error());
  // A child that ends with 3 ends this process with 3; returned as an error, it would become 1 in
  // runMain.
  if (*status != 0) exitNow(*status);
  return {};
}

std::vector<std::string> handoffArguments(bool check, std::string_view digestText, std::int64_t received) {
  return {check ? "--check" : "--desktop", std::string(digestText), std::to_string(received)};
}

}  // namespace orvane
