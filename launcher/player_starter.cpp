#include "launcher/player_starter.h"

#include "launcher/player.h"
#include "launcher/release.h"
#include "launcher/starter_native.h"
#include "platform/console.h"
#include "platform/crypto.h"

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
  struct idleCloser {
    feed& f;
    ~idleCloser() {
      if (f.client) f.client->closeIdle();
    }
  } closeIdle{*f};
  // Closed before them: the data folder root.
  auto base = playerBase();
  if (!base) return base.error();
  struct rootCloser {
    root& r;
    ~rootCloser() { r.close(); }
  } closeBase{*base};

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
  if (!status) return wrap(errLaunch, status.error());
  if (*status != 0) exitNow(*status);
  return {};
}

std::vector<std::string> handoffArguments(bool check, std::string_view digestText, std::int64_t received) {
  return {check ? "--check" : "--desktop", std::string(digestText), std::to_string(received)};
}

std::string quoteWindowsArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: then each is doubled and the
    // quote itself escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote every backslash is doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(std::string_view program, std::span<const std::string> args) {
  // The program name is read up to the next quote, without escapes.
  std::string line = "\"" + std::string(program) + "\"";
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArgument(a);
  }
  return line;
}

std::string parentFolder(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return std::string(path.substr(0, 1));
  // "C:\x" keeps its root: "C:\".
  if (cut == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, cut));
}

}  // namespace orvane
