// orvane-update: the engine's C interface as a command, for core launchers written in
// any language and for scripts. Its entry points (tools/update/) only gather the
// arguments as UTF-8.
#include "tools/update/update.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/player_starter.h"
#include "orvane/engine.h"
#include "platform/console.h"
#include "platform/path.h"

namespace orvane {
namespace {

// This text is only printed; parse(), progressOut, failure() and success() carry their own option
// names, JSON keys and intervals, so a change there has to be repeated here by hand.
constexpr std::string_view kHelp = R"(orvane-update: brings a game folder up to date from the publisher's signed feed.

  orvane-update check  --root DIR [--local] [--json]
  orvane-update update --root DIR [--previous DIR] [--local] [--json]
  orvane-update run    --root DIR [--previous DIR] [--local] [--json] -- PATH [ARGS...]
  orvane-update --help | --version

check    tells whether the game folder DIR needs a change; changes nothing.
update   brings DIR up to date under the machine's update gate (one copy updates at a
         time; no update while another game window holds a play slot).
run      updates, then starts PATH (relative to the selected release folder, which is
         its working folder) with ARGS while it holds a play slot, and ends with that
         program's exit status. PATH's output goes to this command's streams.

--root DIR      the game's managed folder (a full path; made when missing, in a parent
                that exists)
--previous DIR  a plain folder of an earlier installation: its files that the release
                names are copied, not downloaded
--local         the local channel's feed (default: the players' channel)
--json          one JSON object a line on standard output:
                  {"type":"progress","path":P,"done":N,"planned":N}  (at most ten a
                      second, and the last of each file)
                  {"type":"notice","text":T}
                  and last {"type":"result","outcome":"updated"|"current","release":N,
                      "digest":D,"folder":F,"received":N}
                  or {"type":"error","code":"errNoSpace","message":M,"cause":C}
                check's result says "changed" or "current", and "planned": the bytes
                of the release's files.
                Without --json, progress goes to standard error as lines, the result
                is one line on standard output and a failure one line on standard error.
--origin URL, --key-hex HEX
                another feed than the build's (a staging feed), judged by the same rules
--object-base NAME
                tests only: gate and slot names of their own

Exit status: 0 on success (run: PATH's status), 1 on failure.
Error codes: errOffline (the feed cannot be reached), errVerify (something does not
verify), errNewVersion (the feed's release is older or changed during the run),
errNoSpace, errFolder (a folder cannot be made, opened or trusted), errSlotsFull (two
game windows are open), errGameRunning (an update is needed while a game runs),
errUpdating (another copy is updating), errCanceled, errArgument, errOther.
)";

// Indent -1 gives compact output, and JSON escapes line breaks inside strings, so one object stays
// on one line. Bytes that are not valid UTF-8 become U+FFFD; with the default handler dump() would
// throw on them. The ordered type keeps "type" as the first key.
std::string line(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int usage(const std::string& problem) {
  (void)writeStderr("orvane-update: " + problem + " (see orvane-update --help)\n");
  return 1;
}

// Holds the parsed command line and owns its strings. An unset optional means the option was not
// given, which is also how parse() detects duplicates.
struct invocation {
  std::string command;
  std::optional<std::string> root, previous, origin, keyHex, objectBase;
  bool local = false, json = false;
  std::vector<std::string> program;  // run: PATH and its arguments
};

// Gives nullopt and sets `problem` on bad input. `problem` has to be empty on entry, because the
// checks at the end take any text in it as a failure.
std::optional<invocation> parse(std::span<const std::string> args, std::string& problem) {
  invocation in;
  if (args.empty()) {
    problem = "no command";
    return std::nullopt;
  }
  in.command = args[0];
  if (in.command != "check" && in.command != "update" && in.command != "run") {
    problem = "unknown command '" + in.command + "'";
    return std::nullopt;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options that take a value only point this at their field; the shared block below then does
    // the checks and the assignment. Flags leave it null and may be repeated.
    std::optional<std::string>* value = nullptr;
    if (a == "--local") {
      in.local = true;
    } else if (a == "--json") {
      in.json = true;
    } else if (a == "--" && in.command == "run") {
      // Everything after "--" belongs to the started program, untouched: `run --root /g --
      // bin/game --json` gives program = {"bin/game", "--json"} and leaves `json` false. For check
      // and update, "--" ends up as an unknown option.
      in.program.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (a == "--root") {
      value = &in.root;
    } else if (a == "--previous" && in.command != "check") {
      value = &in.previous;
    } else if (a == "--origin") {
      value = &in.origin;
    } else if (a == "--key-hex") {
      value = &in.keyHex;
    } else if (a == "--object-base") {
      value = &in.objectBase;
    } else {
      problem = "unknown option '" + a + "' for " + in.command;
      return std::nullopt;
    }
    if (value) {
      // The next argument is taken as the value even if it starts with dashes; only a missing or
      // empty one is refused here.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        problem = a + " needs a value";
        return std::nullopt;
      }
      if (*value) {
        problem = a + " given twice";
        return std::nullopt;
      }
      *value = args[++i];
    }
  }
  // The first problem found is the one reported, and the order matters: later branches may
  // dereference `root` and read program[0] because earlier ones have ruled out their absence.
  if (!in.root) {
    problem = "--root DIR is required";
  } else if (!absolutePath(*in.root)) {
    problem = "--root needs a full path";
  } else if (in.previous && !absolutePath(*in.previous)) {
    problem = "--previous needs a full path";
  } else if (in.command == "run" && in.program.empty()) {
    problem = "run needs -- PATH [ARGS...]";
  } else if (in.command == "run" && !confinedPath(in.program[0])) {
    problem = "PATH must be a relative path inside the release folder";
  }
  if (!problem.empty()) return std::nullopt;
  return in;
}

// Progress lines: at most one each `every`, and the last of each file.
struct progressOut {
  bool json = false;
  std::chrono::steady_clock::duration every{};
  std::chrono::steady_clock::time_point last{};
  bool any = false;
  std::string lastPath{};
  std::int64_t lastDone = -1;

  // The interval is shared by all files, so a new file's first count can be dropped too. With
  // `every` at 100 ms, counts at 0, 40 and 100 ms print the first and third; a count with done ==
  // planned passes at any time unless it repeats the last printed line.
  void report(const char* path, std::int64_t done, std::int64_t planned) {
    const auto now = std::chrono::steady_clock::now();
    // The engine reports the same count again at a file's end; one line says it.
    if (done == lastDone && lastPath == path) return;
    // `any` lets the first report through, since `last` holds no real time until something is
    // printed. Dropped reports leave `last` unchanged, so a steady stream cannot postpone the next
    // line.
    if (done != planned && any && now - last < every) return;
    any = true;
    last = now;
    lastPath = path;
    lastDone = done;
    if (json) {
      (void)writeStdout(line({{"type", "progress"}, {"path", path}, {"done", done}, {"planned", planned}}));
    } else {
      (void)writeStderr(std::string(path) + ": " + std::to_string(done) + " of " + std::to_string(planned) + " bytes\n");
    }
  }
};

// Prints the error from the strings in `r`, so it has to run before the result is freed. Gives the
// exit status for the caller to return.
int failure(const invocation& in, const orvane_result& r) {
  if (in.json) {
    (void)writeStdout(line({{"type", "error"}, {"code", r.name}, {"message", r.message}, {"cause", r.cause}}));
  } else {
    (void)writeStderr(std::string("orvane-update: ") + r.message + " (" + r.cause + ")\n");
  }
  return 1;
}

void success(const invocation& in, const orvane_result& r) {
  const bool check = in.command == "check";
  // A set `changed` reads "changed" for check, which alters nothing, and "updated" for update and
  // run; otherwise all three say "current".
  const char* outcome = r.changed ? (check ? "changed" : "updated") : "current";
  if (in.json) {
    nlohmann::ordered_json j = {{"type", "result"}, {"outcome", outcome}, {"release", r.release}, {"digest", r.digest},
                        {"folder", r.folder}, {"received", r.received}};
    if (check) j["planned"] = r.planned;
    (void)writeStdout(line(j));
    return;
  }
  std::string text = std::string(outcome) + ": release " + std::to_string(r.release) + " (" + r.digest + ")";
  // An empty folder string leaves out the " in ..." part.
  if (*r.folder) text += " in " + std::string(r.folder);
  text += check ? ", " + std::to_string(r.planned) + " bytes in its files"
                : ", " + std::to_string(r.received) + " bytes fetched";
  (void)writeStdout(text + "\n");
}

// The result's strings and the play slot, released on every way out.
struct held {
  orvane_result result{};
  orvane_slot* slot = nullptr;
  // check gets no slot and run clears it after closing, so orvane_slot_close() is also called with
  // null here.
  ~held() {
    orvane_slot_close(slot);
    orvane_result_free(&result);
  }
};

}  // namespace

int updateCommand(std::span<const std::string> args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    (void)writeStdout(kHelp);
    return 0;
  }
  if (!args.empty() && args[0] == "--version") {
    // The command and the engine it runs come from one tree: the engine's version is
    // that of the program whose rules it applies.
    (void)writeStdout(std::string("orvane-update ") + orvane_version() + "\nthe rules of the program, version " +
                      orvane_version() + "\n");
    return 0;
  }
  // Help asked for anywhere before "--" wins over every other argument, even over a line that
  // would not parse. After "--" the word is the program's own: `run --root /g -- bin/game --help`
  // passes it on.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      (void)writeStdout(kHelp);
      return 0;
    }
  }
  std::string problem;
  const auto in = parse(args, problem);
  if (!in) {
    // A failed parse returns no invocation, so the wish for JSON is read from the raw arguments.
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    if (!json) return usage(problem);
    (void)writeStdout(line({{"type", "error"}, {"code", "errArgument"}, {"message", problem}, {"cause", problem}}));
    return 1;
  }

  // The options hold bare pointers into the strings of `in` and to `progress` and `json`, so these
  // must outlive the engine call. The init call comes first so that it cannot overwrite the fields
  // set below.
  orvane_options o;
  orvane_options_init(&o);
  o.root = in->root->c_str();
  o.previous = in->previous ? in->previous->c_str() : nullptr;
  o.origin = in->origin ? in->origin->c_str() : nullptr;
  o.key_hex = in->keyHex ? in->keyHex->c_str() : nullptr;
  o.object_base = in->objectBase ? in->objectBase->c_str() : nullptr;
  o.channel = in->local ? ORVANE_CHANNEL_LOCAL : ORVANE_CHANNEL_PLAYER;
  progressOut progress{.json = in->json,
                       .every = in->json ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000)};
  // Captures nothing, so it converts to the plain function pointer of the C interface; its state
  // comes back through `user`.
  o.progress = [](void* user, const char* path, std::int64_t done, std::int64_t planned) {
    static_cast<progressOut*>(user)->report(path, done, planned);
  };
  o.progress_user = &progress;
  // An empty text still gives a JSON line but is dropped in plain mode.
  o.notice = [](void* user, const char* text) {
    if (*static_cast<bool*>(user)) {
      (void)writeStdout(line({{"type", "notice"}, {"text", text}}));
    } else if (*text) {
      (void)writeStderr(std::string("notice: ") + text + "\n");
    }
  };
  // A non-const copy, because `in` is const and the address of its member would not convert to
  // void*.
  bool json = in->json;
  o.notice_user = &json;

  held h;
  // check receives no slot pointer, so only update and run can come away with a play slot in `h`.
  const orvane_code code =
      in->command == "check" ? orvane_check(&o, &h.result) : orvane_update(&o, &h.slot, &h.result);
  if (code != ORVANE_OK) return failure(*in, h.result);
  success(*in, h.result);
  // For update, returning here destroys `h`, which closes the slot and frees the result.
  if (in->command != "run") return 0;

  // The game runs while this process holds its play slot.
  const std::string folder = h.result.folder;
  const std::string path = cleanPath(fullJoin(folder, in->program[0]));
  // Skips PATH itself; parse() made sure that run has at least that element.
  const std::vector<std::string> rest(in->program.begin() + 1, in->program.end());
  auto status = runChild(path, rest, folder, true);
  // On a failed start, returning lets `h` give back the slot.
  if (!status) {
    (void)writeStderr("orvane-update: " + path + " cannot be started (" + toString(status.error()) + ")\n");
    return 1;
  }
  // Closed by hand before exitNow(), which must not return, as no return statement follows it and
  // the destructor of `h` is not reached. Closing earlier would give up the slot while the game
  // still runs.
  orvane_slot_close(h.slot);
  h.slot = nullptr;
  exitNow(*status);
}

}  // namespace orvane
