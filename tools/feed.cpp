// orvane-feed: the publisher's side of the release feed (Linux). `orvane-feed --help`
// and `orvane-feed help COMMAND` say what each command takes; the table of commands
// below is where that text comes from.
//
// Errors are one line on standard error (with the names it stands for after it) and a
// non-zero status (1; 2 for a wrong command line, 3 for a release in place whose flush
// failed, 130 after Ctrl-C); with --json also an object on standard output that carries
// the failure's code. Options that a CI job sets once may come from the environment
// (each option's variable is in the table); the command line wins.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher/release.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include <nlohmann/json.hpp>

#include "tools/feed/feed_tool.h"

using namespace orvane;
using namespace orvane::feedtool;

namespace {

// One option of a command: "--name VALUE" when `value` names the value, else a flag.
// `env` is the variable that gives it when the command line does not; options of one
// `group` are one choice: any of them on the command line sets aside the variables of
// all of them.
struct option {
  // Holds the dashes too: parse compares it with the argument as typed, so "--key=FILE" matches no
  // option and is refused; the value has to be the next argument.
  std::string_view name;
  std::string_view value;
  // Empty for an option that only the command line can give, such as --release or --dry-run.
  std::string_view env;
  std::string_view help;
  std::string_view group = {};
  // parse does not enforce this; publishCommand itself checks that the options it needs have a
  // value.
  bool required = false;  // shown so in the usage line (it may come from the environment)
};

// The two passphrase options go together into the row of each command that calls passphraseFrom,
// since parse refuses an option its command does not list.
const option kPassphraseFile = {"--passphrase-file", "FILE", "", "the passphrase of an encrypted key, from this file", "passphrase"};
const option kPassphraseEnv = {"--passphrase-env", "NAME", "", "the passphrase of an encrypted key, from this variable", "passphrase"};
const option kJson = {"--json", "", "ORVANE_FEED_JSON", "one JSON object per line on standard output (progress, summary, errors)"};
const option kDryRun = {"--dry-run", "", "", "everything but the writes, then the summary of what would change"};

// What a command line gave: the values of each option in order, and the rest.
struct parsedArgs {
  // A flag is stored as a name with an empty list, an option with a value as a name with one entry
  // for each time it was given. std::less<> lets the lookups take a string_view without building a
  // std::string.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::vector<std::string> rest;

  bool flag(std::string_view name) const { return values.contains(name); }
  // The last value given (later options win).
  std::string value(std::string_view name) const {
    // Absent, given as a flag and given as an empty string all come back as an empty string; a
    // caller that must tell them apart asks values itself, as publishCommand does for --world and
    // --episode.
    const auto at = values.find(name);
    return at == values.end() || at->second.empty() ? std::string() : at->second.back();
  }
  const std::vector<std::string>& all(std::string_view name) const {
    // The result is a reference, so an absent option needs an empty list that outlives the call.
    static const std::vector<std::string> none;
    const auto at = values.find(name);
    return at == values.end() ? none : at->second;
  }
};

// The passphrase of an encrypted key, given one way at most.
std::optional<passphraseSource> passphraseFrom(const parsedArgs& p, std::string& problem) {
  // Giving neither is no error: the source then has both members empty. nullopt means that both
  // were given, and problem then holds the text for usage.
  passphraseSource source{p.value(kPassphraseFile.name), p.value(kPassphraseEnv.name)};
  if (!source.file.empty() && !source.env.empty()) {
    problem = "give the passphrase one way: --passphrase-file or --passphrase-env";
    return std::nullopt;
  }
  return source;
}

// One row of the table that drives parsing, help and dispatch. details is a function and not a
// text, since publishDetails builds part of its text from requiredGameFiles(); null means that the
// help has no such section. What run returns becomes the exit status of the program.
struct command {
  std::string_view name;
  std::string_view operands;  // after the options, in the usage line
  std::string_view summary;
  std::vector<option> options;
  std::string (*details)();
  int (*run)(const parsedArgs&);
};

// Set once by main after parsing and read by say, usage, failed and the commands. Until then it is
// false, so a usage error found before parsing, such as an unknown command, is text on standard
// error only.
bool gJson = false;

// Lines meant for people go through here, which keeps them out of the JSON on standard output
// under --json.
void say(const std::string& line) {
  if (!gJson) (void)writeStdout(line + "\n");
}

// Declared ahead because the table names the command functions, and those functions look up their
// own rows for the help that a usage error prints.
const command* find(std::string_view name);
std::string helpOf(const command& c);

// Returns the status so that callers can end with it in one statement. With a command, its whole
// help follows the problem; without one, only a hint at --help. The JSON object is printed in
// addition to the text, not in its place.
int usage(const std::string& problem, const command* c = nullptr) {
  const std::string help = c ? helpOf(*c) : "run \"orvane-feed --help\" for the commands\n";
  (void)writeStderr("orvane-feed: " + problem + "\n" + help);
  if (gJson) jsonLine({{"type", "error"}, {"code", "usage"}, {"usage", true}, {"message", problem}});
  return 2;
}

// Turns a failure into output and status in one place: the text, then each detail on a line
// indented by two spaces, sent to standard error as one string. exitStatusOf picks the status from
// the failure's code.
int failed(const failure& f) {
  std::string text = "orvane-feed: " + f.text + "\n";
  for (const std::string& d : f.details) text += "  " + d + "\n";
  (void)writeStderr(text);
  if (gJson) jsonLine(failureJson(f));
  return exitStatusOf(f.code);
}

std::string bytesText(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
std::string countText(int n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Makes every form of the key before it prints the first, so a conversion that fails leaves
// standard output empty and a script cannot pick up half a result.
int printKey(const signingKey& key) {
  auto pem = key.publicPem();
  if (!pem) return failed(pem.error());
  auto hex = key.publicHex();
  if (!hex) return failed(hex.error());
  // The program must read the printed setting back as this key.
  if (auto raw = key.publicKey(); !raw) return failed(raw.error());
  (void)writeStdout(*pem);
  (void)writeStdout("ORVANE_FEED_KEY_HEX=" + *hex + "\n");
  return 0;
}

int keygenCommand(const parsedArgs& p) {
  if (p.rest.size() != 1) return usage("keygen takes one file name", find("keygen"));
  auto key = signingKey::generate();
  if (!key) return failed(key.error());
  auto pem = key->privatePem();
  if (!pem) return failed(pem.error());
  // The file is written before the public half is printed: a printed key whose private half was
  // never stored could sign nothing.
  if (auto written = writePrivateFile(p.rest[0], *pem); !written) return failed(written.error());
  return printKey(*key);
}

int publicCommand(const parsedArgs& p) {
  if (p.rest.size() != 1) return usage("public takes one key file", find("public"));
  std::string problem;
  const auto passphrase = passphraseFrom(p, problem);
  if (!passphrase) return usage(problem, find("public"));
  auto key = signingKey::load(p.rest[0], *passphrase);
  if (!key) return failed(key.error());
  return printKey(*key);
}

// ---- publish ----

std::string publishDetails() {
  // Wraps the list by hand: width is the length of the current line, starting with the 3 spaces of
  // indent, and each path costs its length plus one space. After a path of 40 the width is 44; one
  // of 47 makes 92 and still fits, one of 48 would make 93 and starts a new line.
  std::string required = "   ";
  std::size_t width = 3;
  for (const std::string_view path : requiredGameFiles()) {
    if (width + path.size() + 1 > 92) {
      required += "\n   ";
      width = 3;
    }
    required += " " + std::string(path);
    width += path.size() + 1;
  }
  return "FOLDER is the whole game: every regular file in it, paths in byte order, sizes, SHA-256 and the\n"
         "owner's execute bit. Files above 16 MiB go to the feed as 16 MiB block objects, shared by all\n"
         "releases; a block the feed holds already is not written again.\n"
         "\n"
         "--world orvane (the default) makes a release for the players' program: judged by its\n"
         "  bootstrap rules (release 25 or above, a core launcher for each of the four platforms) and by\n"
         "  the player-channel rules (release 20 or above, an episode, a notice, the game's files).\n"
         "--world orvane-local makes a local-channel release (episode1, no block objects); the program\n"
         "  itself never reads one.\n"
         "--episode is \"episode\" and a number from 1 to 999999999 without leading zeros; episode1\n"
         "  unless given.\n"
         "\n"
         "The player rules need each of these game files, in this case and not empty:\n" +
         required +
         "\n\n"
         "Limits (the program's own: a release beyond them is refused before anything is written):\n"
         "  at most 100000 files, each of at most 4 GiB and 12 GiB in all; paths of at most 240 bytes;\n"
         "  release.json of at most 16 MiB; a notice of at most 256 KiB; core launchers of at most 32 MiB.\n"
         "\n"
         "Each release ends with what changed against the feed's current release and the bytes an\n"
         "upload of the feed must send (\"orvane-feed upload\").\n";
}

// Tells the same report in two ways. With --json the summary object comes first and one object for
// each path follows it; uploadCommand prints them the other way round, so a reader of the output
// has to go by "type" and not by position.
void printSummary(const publishReport& report, const publishOptions& o) {
  const changeSummary& c = report.changes;
  const release& r = report.published;
  if (gJson) {
    const auto group = [](const std::vector<std::string>& paths, const tally& t) {
      return nlohmann::json{{"count", t.count}, {"bytes", t.bytes}, {"paths", paths}};
    };
    nlohmann::json writes = nlohmann::json::array();
    for (const auto& [path, bytes] : c.writes) writes.push_back({{"path", path}, {"bytes", bytes}});
    nlohmann::json leftovers = nlohmann::json::array();
    for (const leftover& l : c.leftovers) leftovers.push_back({{"path", l.path}, {"bytes", l.bytes}});
    jsonLine({{"type", "summary"},
              {"command", "publish"},
              {"version", versionJson()},
              {"release", r.Release},
              {"digest", digestText(r.digest)},
              {"dryRun", o.dryRun},
              {"unchanged", report.unchanged},
              {"against", c.against ? nlohmann::json(*c.against) : nlohmann::json()},
              {"payload", {{"files", r.Files.size()}, {"launchers", r.Launchers.size()}, {"bytes", report.payloadBytes}}},
              {"added", group(c.added, c.addedBytes)},
              {"removed", group(c.removed, c.removedBytes)},
              {"changed", group(c.changed, c.changedBytes)},
              {"same", {{"count", c.sameBytes.count}, {"bytes", c.sameBytes.bytes}}},
              {"objects",
               {{"new", {{"count", c.objectsNew.count}, {"bytes", c.objectsNew.bytes}}},
                {"reused", {{"count", c.objectsReused.count}, {"bytes", c.objectsReused.bytes}}}}},
              {"upload", {{"count", c.upload.count}, {"bytes", c.upload.bytes}}},
              {"leftovers", leftovers},
              {"unfinished", c.unfinished ? nlohmann::json("releases/" + std::to_string(*c.unfinished)) : nlohmann::json()}});
    // The paths to send, in the order to send them.
    for (const auto& [path, bytes] : c.writes)
      jsonLine({{"type", o.dryRun ? "wouldWrite" : "written"}, {"path", path}, {"bytes", bytes}});
    return;
  }
  const std::string n = std::to_string(r.Release);
  if (report.unchanged) {
    say("release " + n + " is already the feed's current release, byte for byte; nothing " +
        (o.dryRun ? "would be written" : "written"));
  } else {
    say((o.dryRun ? "dry run: release " + n + " would be published to " : "published release " + n + " to ") + fullPathOf(o.feed));
  }
  say("  digest    " + digestText(r.digest));
  say("  payload   " + std::to_string(r.Files.size()) + " files and " + std::to_string(r.Launchers.size()) +
      " launchers, " + bytesText(report.payloadBytes) + ", under " + r.FilesBase);
  // Nothing was written for an unchanged release, so the lines on changes, objects and upload have
  // nothing to tell.
  if (report.unchanged) return;
  const auto list = [](char mark, const std::vector<std::string>& paths) {
    // Each list stops after 20 paths and says how many are left out: 23 added files give 20 lines
    // and "... and 3 more".
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < paths.size() && i < kShown; ++i) say(std::string("    ") + mark + " " + paths[i]);
    if (paths.size() > kShown) say("    ... and " + std::to_string(paths.size() - kShown) + " more (--json lists all)");
  };
  say(std::string("  changes   ") + (c.against ? "against release " + std::to_string(*c.against) : "the feed's first release") +
      ": " + std::to_string(c.addedBytes.count) + " added (" + bytesText(c.addedBytes.bytes) + "), " +
      std::to_string(c.removedBytes.count) + " removed (" + bytesText(c.removedBytes.bytes) + "), " +
      std::to_string(c.changedBytes.count) + " changed (" + bytesText(c.changedBytes.bytes) + "), " +
      std::to_string(c.sameBytes.count) + " the same");
  // Paths are listed only against an earlier release; for the feed's first one the counts above
  // are all that is said.
  if (c.against) {
    list('+', c.added);
    list('-', c.removed);
    list('~', c.changed);
  }
  say("  objects   " + std::to_string(c.objectsNew.count) + " new (" + bytesText(c.objectsNew.bytes) + "), " +
      std::to_string(c.objectsReused.count) + " already on the feed (" + bytesText(c.objectsReused.bytes) + ")");
  say("  upload    " + countText(c.upload.count, "file", "files") + ", " + bytesText(c.upload.bytes) +
      (o.dryRun ? " would be written" : " written") + ": what an upload of the feed must send");
  if (c.unfinished)
    say("  unfinished releases/" + std::to_string(*c.unfinished) + " of an interrupted publish of this release " +
        (o.dryRun ? "would be removed first" : "removed first"));
  if (!c.leftovers.empty())
    say("  leftovers " + countText(static_cast<int>(c.leftovers.size()), "temporary file", "temporary files") +
        " of an interrupted publish " + (o.dryRun ? "would be removed" : "removed"));
}

int publishCommand(const parsedArgs& p) {
  const command* self = find("publish");
  if (!p.rest.empty()) return usage("publish takes options only", self);
  publishOptions o;
  std::string problem;
  const auto passphrase = passphraseFrom(p, problem);
  if (!passphrase) return usage(problem, self);
  o.passphrase = *passphrase;
  o.key = p.value("--key");
  o.feed = p.value("--feed");
  o.from = p.value("--from");
  // World and episode are assigned only when given, so that the defaults in publishOptions stay in
  // force otherwise; an unconditional assignment would replace them with an empty string.
  if (p.values.contains("--world")) o.world = p.value("--world");
  if (p.values.contains("--episode")) o.episode = p.value("--episode");
  o.notice = p.value("--notice");
  // Read with all() because each use adds a file; the value options around it keep only the last
  // use.
  o.launchers = p.all("--launcher");
  o.dryRun = p.flag("--dry-run");
  const std::string number = p.value("--release");
  if (!number.empty()) {
    // from_chars stops at the first character it cannot use, so the end is compared as well: "25"
    // passes, "25a" and "+25" do not. An empty --release is left to the check below, which reports
    // it as missing.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), o.release);
    if (ec != std::errc() || end != number.data() + number.size()) return usage("--release takes a release number", self);
  }
  // An option given as an empty string counts as missing here too.
  if (o.key.empty() || o.feed.empty() || o.from.empty() || number.empty())
    return usage("publish needs --key, --feed, --from and --release", self);

  // The command line is fully judged before this point, so a usage error starts no work and shows
  // no progress. finish() is called on both outcomes before the result is looked at, so the
  // summary and the error text alike come after it.
  catchInterrupts();
  progressLine progress(progressStyleFor(gJson));
  auto report = publish(o, progress);
  progress.finish();
  if (!report) return failed(report.error());
  printSummary(*report, o);
  return 0;
}

// ---- check ----

// The players' key as the hex of its PEM block: --key-hex, or the public half of --key.
// Without one, the command's status (usage) comes back instead.
std::expected<std::string, std::optional<int>> playersKey(const parsedArgs& p, const command* self, std::string_view name) {
  std::string problem;
  const auto passphrase = passphraseFrom(p, problem);
  if (!passphrase) return std::unexpected(usage(problem, self));
  std::string hex = p.value("--key-hex");
  // A private key takes precedence over a hex given beside it. Both can be present only when both
  // stand on the command line, since parse takes at most one option of a group from the
  // environment.
  if (const std::string path = p.value("--key"); !path.empty()) {
    auto key = signingKey::load(path, *passphrase);
    if (!key) return std::unexpected(failed(key.error()));
    auto publicHex = key->publicHex();
    if (!publicHex) return std::unexpected(failed(publicHex.error()));
    hex = *publicHex;
  }
  if (hex.empty())
    return std::unexpected(usage(std::string(name) + " needs the players' key: --key-hex HEX (the ORVANE_FEED_KEY_HEX of their "
                                 "program's build) or --key KEY",
                                 self));
  return hex;
}

int checkCommand(const parsedArgs& p) {
  const command* self = find("check");
  if (p.rest.empty() || p.rest.size() > 2) return usage("check takes an origin or a feed folder, and a mode", self);
  checkOptions o;
  o.target = p.rest[0];
  o.deep = p.flag("--deep");
  if (p.rest.size() == 2) {
    const auto mode = parseMode(p.rest[1]);
    if (!mode) return usage("the mode is bootstrap, player or local", self);
    o.mode = *mode;
  }
  if (const std::string expect = p.value("--expect"); !expect.empty()) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(expect.data(), expect.data() + expect.size(), n);
    // from_chars accepts 0, so it is refused by hand. A number above 4294967295 fails as out of
    // range, and one with text after it fails the comparison of end.
    if (ec != std::errc() || end != expect.data() + expect.size() || n == 0) return usage("--expect takes a release number", self);
    o.expect = n;
  }
  auto key = playersKey(p, self, "check");
  if (!key) return *key.error();
  o.keyHex = *key;

  catchInterrupts();
  progressLine progress(progressStyleFor(gJson));
  auto report = check(o, progress);
  progress.finish();
  // Two outcomes are kept apart: an error from check ends the command here, while a report with
  // entries in bad is a finished check and is printed in full before the status 1.
  if (!report) return failed(report.error());
  const release& r = report->accepted;
  if (gJson) {
    nlohmann::json leftovers = nlohmann::json::array();
    for (const leftover& l : report->leftovers) leftovers.push_back({{"path", l.path}, {"bytes", l.bytes}});
    jsonLine({{"type", "summary"},
              {"command", "check"},
              {"version", versionJson()},
              {"release", r.Release},
              {"mode", modeName(o.mode)},
              {"digest", digestText(r.digest)},
              {"deep", o.deep},
              {"accepted", report->bad.empty()},
              {"checked", {{"count", report->objectsChecked}, {"bytes", report->bytesChecked}}},
              {"bad", report->bad},
              {"leftovers", leftovers},
              {"unfinished", report->unfinished},
              {"foreign", report->foreign}});
    // The summary has already said "accepted": false. The bad objects follow as lines on standard
    // error, and the closing error object carries the failure's code and the same list, so a
    // reader that watches only for errors learns of them too.
    if (report->bad.empty()) return 0;
    for (const std::string& bad : report->bad) (void)writeStderr("orvane-feed: " + bad + "\n");
    jsonLine(failureJson(failure{"release " + std::to_string(r.Release) + " refused (" + std::string(modeName(o.mode)) +
                                     " rules): not every object it names is served as named",
                                 report->bad, code::kRefused}));
    return 1;
  }
  // The manifest alone is not the verdict: a player needs what it names, too.
  if (report->bad.empty()) {
    say("release " + std::to_string(r.Release) + " accepted (" + std::string(modeName(o.mode)) + " rules)");
  } else {
    say("release " + std::to_string(r.Release) + " refused (" + std::string(modeName(o.mode)) +
        " rules): its manifest and signature are accepted, but not every object it names is served as named");
  }
  say("  digest    " + digestText(r.digest));
  say("  files     " + r.FilesBase + " (" + std::to_string(r.Files.size()) + " payload files)");
  for (const entry& e : r.Launchers) say("  launcher  " + e.Path + " " + bytesText(e.Bytes) + " sha256 " + e.SHA256);
  for (const leftover& l : report->leftovers)
    say("  leftover  " + l.path + " (" + bytesText(l.bytes) +
        "): a temporary file of an interrupted publish; the next publish removes it, and an upload leaves it out");
  for (const std::uint32_t n : report->unfinished)
    say("  unfinished releases/" + std::to_string(n) + ": an interrupted publish (release.json never named it); no "
        "player sees it, and the next publish of " + std::to_string(n) + " removes it first");
  if (!report->foreign.empty()) {
    std::string list;
    for (const std::string& f : report->foreign) list += (list.empty() ? "" : ", ") + f;
    say("  foreign   not feed paths, which an upload leaves behind: " + list);
  }
  // Bad objects go to standard error in the text form as well, so they stay visible when standard
  // output is redirected.
  for (const std::string& bad : report->bad) (void)writeStderr("orvane-feed: " + bad + "\n");
  say("  checked   " + std::to_string(report->objectsChecked) + (o.deep ? " objects, " : " core launchers, ") +
      bytesText(report->bytesChecked) + " verified, " + std::to_string(report->bad.size()) + " bad");
  return report->bad.empty() ? 0 : 1;
}

// ---- upload ----

std::string uploadDetails() {
  return "REMOTE is any rclone remote (\"name:bucket/path\", configured with \"rclone config\") or a local\n"
         "folder. Nothing is sent unless the folder's release verifies under the players' key and the\n"
         "program's rules, and the remote holds no release, or one of that key that this one may follow\n"
         "(a lower number, or the same release.json). Only what release.json names is sent, each file\n"
         "hashed against it first; anything else in the folder stays behind, and a private key in it\n"
         "stops the upload. A remote that gives no answer for --timeout seconds ends the upload; rclone's\n"
         "own time-outs and retries apply, 15s to connect, 30s of silence, 2 retries and 3 low-level\n"
         "ones unless RCLONE_CONTIMEOUT, RCLONE_TIMEOUT, RCLONE_RETRIES, RCLONE_LOW_LEVEL_RETRIES say.\n"
         "The order keeps the remote's feed whole for players who read it meanwhile: block\n"
         "objects first, then releases/, each file checked once it is there (size, and checksum where\n"
         "the remote keeps one), then release.json, only after everything before it succeeded. What the\n"
         "remote holds already with the same bytes is not sent again; a failed or interrupted upload\n"
         "leaves the remote's release.json as it was, and running it again completes it.\n"
         "Where the remote takes headers: release.json \"Cache-Control: no-cache\", releases/ and objects/\n"
         "\"Cache-Control: public, max-age=31536000, immutable\".\n"
         "FEED defaults to $ORVANE_FEED_DIR, REMOTE to $ORVANE_FEED_REMOTE; rclone's own settings\n"
         "(RCLONE_CONFIG, RCLONE_TRANSFERS, ...) pass through. $ORVANE_FEED_RCLONE names the rclone program.\n";
}

int uploadCommand(const parsedArgs& p) {
  const command* self = find("upload");
  uploadOptions o;
  std::vector<std::string> operands = p.rest;
  const char* envFeed = std::getenv("ORVANE_FEED_DIR");
  const char* envRemote = std::getenv("ORVANE_FEED_REMOTE");
  // One operand alone is taken as REMOTE, and the folder from ORVANE_FEED_DIR goes in front of it.
  // With none, both variables have to be set. An empty variable counts as unset, and anything but
  // two operands in the end is a usage error.
  if (operands.size() == 1 && envFeed && *envFeed) operands.insert(operands.begin(), envFeed);
  if (operands.empty() && envFeed && *envFeed && envRemote && *envRemote) operands = {envFeed, envRemote};
  if (operands.size() != 2) return usage("upload takes a feed folder and a remote", self);
  o.feed = operands[0];
  o.remote = operands[1];
  o.dryRun = p.flag("--dry-run");
  // The default in uploadOptions stays when the variable is unset or empty.
  if (const char* rclone = std::getenv("ORVANE_FEED_RCLONE"); rclone && *rclone) o.rclone = rclone;
  if (const std::string t = p.value("--timeout"); !t.empty()) {
    // from_chars writes straight into the option and leaves the default alone when it finds no
    // number. A 0 parses well, so the last condition has to refuse it.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), o.timeoutSeconds);
    if (ec != std::errc() || end != t.data() + t.size() || o.timeoutSeconds <= 0) return usage("--timeout takes a number of seconds", self);
  }
  auto key = playersKey(p, self, "upload");
  if (!key) return *key.error();
  o.keyHex = *key;

  catchInterrupts();
  progressLine progress(progressStyleFor(gJson));
  auto report = upload(o, progress);
  progress.finish();
  if (!report) return failed(report.error());
  const std::string verb = o.dryRun ? "would send" : "sent";
  if (gJson) {
    for (const auto& [path, bytes] : report->sent)
      jsonLine({{"type", o.dryRun ? "wouldSend" : "sent"}, {"path", path}, {"bytes", bytes}});
    jsonLine({{"type", "summary"},
              {"command", "upload"},
              {"version", versionJson()},
              {"release", report->release},
              {"dryRun", o.dryRun},
              {"sent", {{"count", report->sentBytes.count}, {"bytes", report->sentBytes.bytes}}},
              {"held", {{"count", report->heldBytes.count}, {"bytes", report->heldBytes.bytes}}},
              {"releaseJsonCurrent", report->releaseJsonCurrent},
              {"remoteRelease", report->remoteRelease ? nlohmann::json(*report->remoteRelease) : nlohmann::json()},
              {"leftBehind", {{"count", report->leftBehind.count}, {"bytes", report->leftBehind.bytes}, {"foreign", report->foreign}}}});
    return 0;
  }
  // The text form lists paths only for a dry run and otherwise gives totals; the JSON form above
  // lists them in both cases.
  if (o.dryRun) {
    for (const auto& [path, bytes] : report->sent) say("  would send  " + path + " (" + bytesText(bytes) + ")");
  }
  say(std::string(o.dryRun ? "dry run: " : "") + "release " + std::to_string(report->release) + " of " + fullPathOf(o.feed) +
      (o.dryRun ? " to " : " uploaded to ") + o.remote);
  say("  " + verb + "  " + countText(report->sentBytes.count, "file", "files") + ", " + bytesText(report->sentBytes.bytes));
  say("  held  " + countText(report->heldBytes.count, "file", "files") + ", " + bytesText(report->heldBytes.bytes) +
      " on the remote already with the same bytes");
  say(std::string("  remote  ") + (report->remoteRelease ? "held release " + std::to_string(*report->remoteRelease) : "held no release") +
      " before");
  if (report->releaseJsonCurrent) say("  release.json on the remote was this release already");
  if (report->leftBehind.count > 0)
    say("  left behind  " + countText(report->leftBehind.count, "file", "files") + ", " + bytesText(report->leftBehind.bytes) +
        " that release.json does not name (older releases, objects no longer used): players never fetch them");
  if (!report->foreign.empty()) {
    std::string list;
    for (const std::string& f : report->foreign) list += (list.empty() ? "" : ", ") + f;
    say("  left behind, not feed paths: " + list);
  }
  return 0;
}

// ---- list and pull ----

std::string rcloneProgram() {
  // Shared by list and pull. A variable set to an empty string counts as unset and gives plain
  // "rclone".
  const char* rclone = std::getenv("ORVANE_FEED_RCLONE");
  return rclone && *rclone ? rclone : "rclone";
}

int listCommand(const parsedArgs& p) {
  if (p.rest.size() != 1) return usage("list takes a feed folder or a remote", find("list"));
  auto report = listFeed(p.rest[0], rcloneProgram());
  if (!report) return failed(report.error());
  const feedHoldings& h = report->holdings;
  // current is an optional: when the feed names no release it is empty, and an empty optional
  // equals no number, so no row is marked.
  const auto isCurrent = [&](const listedRelease& r) { return report->current == r.number; };
  if (gJson) {
    std::vector<std::string> others;
    for (const releaseFolder& f : report->others) others.push_back(f.name);
    for (const listedRelease& r : report->releases)
      jsonLine({{"type", "release"}, {"release", r.number}, {"signed", r.signature}, {"files", r.files.count},
                {"bytes", r.files.bytes}, {"current", isCurrent(r)}});
    jsonLine({{"type", "summary"},
              {"command", "list"},
              {"feed", h.where},
              {"current", report->current ? nlohmann::json(*report->current) : nlohmann::json()},
              {"releases", report->releases.size()},
              {"objects", {{"count", h.objects.count}, {"bytes", h.objects.bytes}}},
              {"others", others},
              {"version", versionJson()}});
    return 0;
  }
  // The three endings keep apart a release.json that names a release, one that is there but names
  // none, and none at all.
  say(h.where + ": " + countText(static_cast<int>(report->releases.size()), "release", "releases") +
      (report->current ? ", release.json names " + std::to_string(*report->current)
                       : report->releaseJsonUnread ? ", and a release.json that names no release" : ", no release.json"));
  const auto column = [](std::string text, std::size_t width) {
    // Pads on the left. The sizes are compared first because the unsigned subtraction would wrap
    // for a text wider than its column; such a text is printed whole and pushes the rest of the
    // line to the right.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
  };
  // The header is fixed text cut for the widths 10, 8, 8 and 16 used in the rows below, so a width
  // changed there has to be changed here as well.
  if (!report->releases.empty()) say("   release  signed   files           bytes");
  for (const listedRelease& r : report->releases)
    say(column(std::to_string(r.number), 10) + column(r.signature ? "yes" : "no", 8) + column(std::to_string(r.files.count), 8) +
        column(std::to_string(r.files.bytes), 16) + (isCurrent(r) ? "  current" : ""));
  // release.json can name a release whose folder is not there; no row would then say "current", so
  // a line of its own tells it.
  if (report->current && std::none_of(report->releases.begin(), report->releases.end(), isCurrent))
    say("  release " + std::to_string(*report->current) + " that release.json names has no folder under releases/");
  say("  objects " + countText(h.objects.count, "block object", "block objects") + ", " + bytesText(h.objects.bytes) +
      ", shared by the releases");
  for (const releaseFolder& f : report->others)
    say("  releases/" + f.name + ": no release folder" +
        (f.value ? ", yet a publish stays above " + std::to_string(*f.value) : std::string()));
  return 0;
}

std::string pullDetails() {
  return "Makes the feed folder FEED (new, or empty) from REMOTE (any rclone remote that lists its\n"
         "folders, or a local folder) with what a publish judges the next release by: release.json, the\n"
         "release.sig of every release and the name of every folder under releases/. A publish into it\n"
         "and an upload of it then work as with a kept feed folder; the upload sends only what the\n"
         "remote lacks. Without --all the block objects stay on the remote: a publish counts those it\n"
         "needs as new, and the upload finds them there and does not send them again.\n"
         "A pull that fails keeps nothing. REMOTE defaults to $ORVANE_FEED_REMOTE, FEED to\n"
         "$ORVANE_FEED_DIR; $ORVANE_FEED_RCLONE names the rclone program.\n";
}

int pullCommand(const parsedArgs& p) {
  const command* self = find("pull");
  std::vector<std::string> operands = p.rest;
  const char* envRemote = std::getenv("ORVANE_FEED_REMOTE");
  const char* envFeed = std::getenv("ORVANE_FEED_DIR");
  // The remote comes first here, the reverse of upload, so the variables are appended in that
  // order: REMOTE when nothing was given, then FEED when one operand is present. With
  // ORVANE_FEED_DIR set but no remote from either source, the list stays empty and ends as a usage
  // error.
  if (operands.empty() && envRemote && *envRemote) operands.push_back(envRemote);
  if (operands.size() == 1 && envFeed && *envFeed) operands.push_back(envFeed);
  if (operands.size() != 2) return usage("pull takes a remote and a feed folder", self);
  // Filled by position, so the order has to match the members of pullOptions; the time-out keeps
  // its default unless the option is given.
  pullOptions o{operands[0], operands[1], p.flag("--all"), rcloneProgram()};
  if (const std::string t = p.value("--timeout"); !t.empty()) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), o.timeoutSeconds);
    if (ec != std::errc() || end != t.data() + t.size() || o.timeoutSeconds <= 0) return usage("--timeout takes a number of seconds", self);
  }

  catchInterrupts();
  progressLine progress(progressStyleFor(gJson));
  auto report = pull(o, progress);
  progress.finish();
  if (!report) return failed(report.error());
  int folders = 0;
  // Only entries marked as folders are counted, so the number can be lower than the size of
  // report->releases.
  for (const releaseFolder& f : report->releases) folders += f.folder ? 1 : 0;
  if (gJson) {
    for (const auto& [path, bytes] : report->paths) jsonLine({{"type", "pulled"}, {"path", path}, {"bytes", bytes}});
    jsonLine({{"type", "summary"},
              {"command", "pull"},
              {"version", versionJson()},
              {"remote", o.remote},
              {"feed", report->feed},
              {"all", o.all},
              {"current", report->current ? nlohmann::json(*report->current) : nlohmann::json()},
              {"folders", folders},
              {"pulled", {{"count", report->pulled.count}, {"bytes", report->pulled.bytes}}}});
    return 0;
  }
  say("pulled " + o.remote + " into " + report->feed + ": " +
      (report->current ? "release.json names " + std::to_string(*report->current) : std::string("no release.json (a new feed)")) +
      ", " + countText(folders, "folder", "folders") + " under releases/");
  say("  pulled  " + countText(report->pulled.count, "file", "files") + ", " + bytesText(report->pulled.bytes) +
      (o.all ? "" : " (release.json and the signatures; --all pulls every file)"));
  return 0;
}

// ---- the table ----

const std::vector<command>& commands() {
  // A row gives name, operands, summary, options, details and function, in the order of the
  // members of command. The order of options matters within a group: when none of them is on the
  // command line, parse takes the variable of the earliest that has one set, so
  // ORVANE_FEED_KEY_HEX goes before ORVANE_FEED_KEY for check and upload. An option that a command
  // reads but its row lacks is an unknown option to parse.
  static const std::vector<command> table = {
      {"keygen", "KEY",
       "a new Ed25519 key, written to the new file KEY (PKCS#8 PEM, permission 0600); prints the\n"
       "public key and the value of the build setting ORVANE_FEED_KEY_HEX",
       {},
       nullptr,
       keygenCommand},
      {"public", "KEY",
       "prints the public key and ORVANE_FEED_KEY_HEX of an existing key (KEY \"-\": standard input)",
       {kPassphraseFile, kPassphraseEnv},
       nullptr,
       publicCommand},
      {"publish", "",
       "publishes FOLDER as release N to the feed folder DIR, with the core launchers given",
       {
           {"--key", "KEY", "ORVANE_FEED_KEY", "the private key that signs the release (\"-\": standard input)", {}, true},
           kPassphraseFile,
           kPassphraseEnv,
           {"--feed", "DIR", "ORVANE_FEED_DIR", "the feed folder (made when missing)", {}, true},
           {"--from", "FOLDER", "ORVANE_FEED_FROM", "the game's folder", {}, true},
           {"--release", "N", "", "the release number, above the feed's current one", {}, true},
           {"--world", "WORLD", "ORVANE_FEED_WORLD", "orvane (the default) or orvane-local"},
           {"--episode", "NAME", "ORVANE_FEED_EPISODE", "episode1 unless given"},
           {"--notice", "TEXT", "", "the notice the players read (the player rules need one)"},
           {"--launcher", "FILE", "", "a core launcher; once for each platform"},
           kDryRun,
           kJson,
       },
       publishDetails,
       publishCommand},
      {"check", "ORIGIN-or-DIR [bootstrap|player|local]",
       "verifies the feed's current release as the program does (bootstrap rules by default) and the\n"
       "core launchers a first start fetches",
       {
           {"--key-hex", "HEX", "ORVANE_FEED_KEY_HEX", "the build setting's value", "key"},
           {"--key", "KEY", "ORVANE_FEED_KEY", "the private key, for its public half (\"-\": standard input)", "key"},
           kPassphraseFile,
           kPassphraseEnv,
           {"--deep", "", "", "every file and block object the release names, size and SHA-256 (by default its core launchers)"},
           {"--expect", "N", "", "the feed's current release must be N"},
           kJson,
       },
       nullptr,
       checkCommand},
      {"upload", "FEED REMOTE",
       "uploads the feed folder FEED to REMOTE through rclone, release.json last",
       {
           {"--key-hex", "HEX", "ORVANE_FEED_KEY_HEX", "the players' key: the build setting's value", "key"},
           {"--key", "KEY", "ORVANE_FEED_KEY", "the private key, for its public half (\"-\": standard input)", "key"},
           kPassphraseFile,
           kPassphraseEnv,
           {"--timeout", "SECONDS", "", "how long the remote may give no answer before the upload fails (120)"},
           {"--dry-run", "", "", "lists what it would send, and sends nothing"},
           kJson,
       },
       uploadDetails,
       uploadCommand},
      {"pull", "REMOTE FEED",
       "makes the feed folder FEED from REMOTE (rclone), with what a publish judges the next release by",
       {
           {"--all", "", "", "every file of the feed's own form: block objects and older releases' files too"},
           {"--timeout", "SECONDS", "", "how long the remote may give no answer before the pull fails (120)"},
           kJson,
       },
       pullDetails,
       pullCommand},
      {"list", "FEED-or-REMOTE",
       "lists the releases a feed folder or an rclone remote holds: number, signature, files, bytes,\n"
       "and the one release.json names",
       {kJson},
       nullptr,
       listCommand},
  };
  return table;
}

// The pointer leads into the static table and stays valid for the rest of the run. nullptr means
// that there is no such command; usage accepts that as well and then prints the general hint.
const command* find(std::string_view name) {
  for (const command& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Options come before the operands, and brackets mark those that are not required. The row of list
// gives "orvane-feed list [--json] FEED-or-REMOTE".
std::string usageLine(const command& c) {
  std::string line = "orvane-feed " + std::string(c.name);
  for (const option& o : c.options) {
    std::string text = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
    // The dots say that the option can be repeated. The name is matched by hand, so another
    // repeatable option needs its own case here.
    if (o.name == "--launcher") text += "...";
    line += o.required ? " " + text : " [" + text + "]";
  }
  if (!c.operands.empty()) line += " " + std::string(c.operands);
  return line;
}

// Puts by in front of the first line and after each newline. A text that ended in a newline would
// leave a stray indent behind it, so the summaries in the table end without one and the callers
// add it.
std::string indented(std::string_view text, std::string_view by) {
  std::string out(by);
  for (const char ch : text) {
    out += ch;
    if (ch == '\n') out += by;
  }
  return out;
}

std::string helpOf(const command& c) {
  std::string out = "usage: " + usageLine(c) + "\n" + indented(c.summary, "  ") + "\n";
  if (!c.options.empty()) {
    out += "\noptions:\n";
    for (const option& o : c.options) {
      std::string name = std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
      // 22 is the length of "--passphrase-file FILE", the widest entry of the table. std::max
      // keeps resize from cutting a longer one, which would only push its help text to the right.
      name.resize(std::max<std::size_t>(name.size(), 22), ' ');
      out += "  " + name + " " + std::string(o.help);
      if (!o.env.empty()) out += " [$" + std::string(o.env) + "]";
      out += "\n";
    }
  }
  // The details bring their own last line end, unlike the summary.
  if (c.details) out += "\n" + c.details();
  return out;
}

// Names only the required options and leaves the others to "[options]", so the line for publish
// shows --key, --feed, --from and --release, and the full list is found in helpOf.
std::string overview() {
  std::string out = "usage: orvane-feed COMMAND ...   (orvane-feed help COMMAND, or COMMAND --help, for its options)\n\n";
  for (const command& c : commands()) {
    out += "  orvane-feed " + std::string(c.name);
    for (const option& o : c.options) {
      if (o.required) out += " " + std::string(o.name) + " " + std::string(o.value);
    }
    out += (c.operands.empty() ? "" : " " + std::string(c.operands)) + (c.options.empty() ? "" : " [options]") + "\n";
    out += indented(c.summary, "      ") + "\n";
  }
  out += "  orvane-feed --version [--json]\n      the tool's version and that of the program whose rules it applies\n";
  out += "\nOptions marked [$NAME] may come from that environment variable; the command line wins.\n";
  return out;
}

// The command line, then the environment for what it left out.
std::optional<parsedArgs> parse(const command& c, const std::vector<std::string>& args, std::string& problem) {
  // Works in two passes, the arguments first and in full, then the variables, because an option
  // late on the command line can set aside the variable of another one in its group. Each return
  // of nullopt has a text in problem.
  parsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Anything that does not begin with two dashes is an operand, among them "-" for standard
    // input. A bare "--" is kept as an operand as well and does not end the options.
    if (!a.starts_with("--") || a == "--") {
      out.rest.push_back(a);
      continue;
    }
    const auto o = std::find_if(c.options.begin(), c.options.end(), [&](const option& x) { return x.name == a; });
    if (o == c.options.end()) {
      problem = "unknown option " + a + " of " + std::string(c.name);
      return std::nullopt;
    }
    if (o->value.empty()) {
      // Indexing alone creates the entry with an empty list, which is all that flag() looks for.
      out.values[a];
      continue;
    }
    if (i + 1 >= args.size()) {
      problem = a + " needs a value";
      return std::nullopt;
    }
    // The next argument is taken as the value whatever it looks like: "--notice --json" makes the
    // notice "--json" and sets no flag.
    out.values[a].push_back(args[++i]);
  }
  // Asked again for each option while the loop below fills out.values, so a variable taken for one
  // option of a group also sets aside those after it. With both key variables set and neither
  // option given, --key-hex gets its value and --key is skipped.
  const auto given = [&](const option& o) {
    if (out.values.contains(o.name)) return true;
    return !o.group.empty() && std::any_of(c.options.begin(), c.options.end(), [&](const option& x) {
      return x.group == o.group && out.values.contains(x.name);
    });
  };
  for (const option& o : c.options) {
    if (o.env.empty() || given(o)) continue;
    const char* v = std::getenv(std::string(o.env).c_str());
    if (!v || !*v) continue;
    const std::string value(v);
    if (!o.value.empty()) {
      out.values[std::string(o.name)].push_back(value);
    } else if (value != "0" && value != "false" && value != "no") {
      out.values[std::string(o.name)];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The minimum covers an argc of 0, where argv + 1 would lie beyond the end of the range.
  const std::vector<std::string> all(argv + std::min(argc, 1), argv + argc);
  publicFiles();
  if (all.empty()) return usage("no command");
  // "help" with a name behind it is left for the branch further down, which may read all[1]
  // because this one has taken the case without a name.
  if (all[0] == "--help" || all[0] == "-h" || (all[0] == "help" && all.size() == 1)) {
    (void)writeStdout(overview());
    return 0;
  }
  if (all[0] == "--version") {
    const bool json = std::find(all.begin(), all.end(), "--json") != all.end();
    // With --json exactly one further argument is allowed, without it none, so "--version x" is
    // refused.
    if (all.size() > (json ? 2u : 1u)) return usage("--version takes --json only");
    if (json) {
      nlohmann::json line = versionJson();
      line["type"] = "version";
      jsonLine(line);
    } else {
      (void)writeStdout("orvane-feed " + std::string(toolVersion()) + "\nthe rules of the program, version " +
                        std::string(programVersion()) + "\n");
    }
    return 0;
  }
  if (all[0] == "help") {
    const command* c = find(all[1]);
    if (!c || all.size() > 2) return usage("help takes one command name");
    (void)writeStdout(helpOf(*c));
    return 0;
  }
  const command* c = find(all[0]);
  if (!c) return usage("unknown command " + all[0]);
  const std::vector<std::string> args(all.begin() + 1, all.end());
  // Looked for before parse, so help also comes for a command line that parse would refuse. It
  // wins wherever it stands, even in the place of an option's value.
  if (std::find(args.begin(), args.end(), "--help") != args.end() || std::find(args.begin(), args.end(), "-h") != args.end()) {
    (void)writeStdout(helpOf(*c));
    return 0;
  }
  std::string problem;
  const auto p = parse(*c, args, problem);
  // Set before the usage error below, which reads it. When parse failed there is no result to ask,
  // so the raw arguments are searched; ORVANE_FEED_JSON is not looked at in that case.
  gJson = p ? p->flag("--json") : std::find(args.begin(), args.end(), "--json") != args.end();
  if (!p) return usage(problem, c);
  return c->run(*p);
}
