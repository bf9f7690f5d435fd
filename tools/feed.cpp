// orvane-feed: the publisher's side of the release feed (Linux).
//
//   orvane-feed keygen KEY
//   orvane-feed public [PASSPHRASE] KEY
//   orvane-feed publish --key KEY [PASSPHRASE] --feed DIR --from FOLDER --release N
//                       [--world orvane|orvane-local] [--episode NAME] [--notice TEXT]
//                       [--launcher FILE]...
//   orvane-feed check (--key-hex HEX | --key KEY [PASSPHRASE]) [--deep] [--expect N]
//                     ORIGIN-or-DIR [bootstrap|player|local]
//   PASSPHRASE: --passphrase-file FILE | --passphrase-env NAME, for an encrypted key;
//   KEY "-" is standard input.
//
// Errors are one line on standard error and a non-zero status (1; 2 for a wrong
// command line). Long work shows one progress line on standard error when it is a
// terminal.
#include <charconv>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/crypto.h"
#include "tools/feed/feed_tool.h"

using namespace orvane;
using namespace orvane::feedtool;

namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  orvane-feed keygen KEY\n"
    "      a new Ed25519 key, written to the new file KEY (PKCS#8 PEM, permission 0600);\n"
    "      prints the public key and the value of the build setting ORVANE_FEED_KEY_HEX\n"
    "  orvane-feed public [--passphrase-file FILE | --passphrase-env NAME] KEY\n"
    "      prints the same for an existing key (KEY \"-\": standard input)\n"
    "  orvane-feed publish --key KEY [--passphrase-file FILE | --passphrase-env NAME] --feed DIR --from FOLDER --release N\n"
    "                      [--world orvane|orvane-local] [--episode NAME] [--notice TEXT] [--launcher FILE]...\n"
    "      publishes FOLDER as release N to the feed folder DIR, launchers from the given files\n"
    "  orvane-feed check (--key-hex HEX | --key KEY [--passphrase-...]) [--deep] [--expect N] ORIGIN-or-DIR\n"
    "                    [bootstrap|player|local]\n"
    "      verifies the feed's current release as the program does (bootstrap by default) and the\n"
    "      core launchers a first start fetches; --deep: every file and block object it names;\n"
    "      --expect N: the current release must be N\n";

void say(const std::string& line) { (void)writeStdout(line + "\n"); }

int usage(const std::string& problem) {
  (void)writeStderr("orvane-feed: " + problem + "\n" + std::string(kUsage));
  return 2;
}

int failed(const failure& f) {
  (void)writeStderr("orvane-feed: " + f.text + "\n");
  return 1;
}

std::string bytesText(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

int printKey(const signingKey& key) {
  auto pem = key.publicPem();
  if (!pem) return failed(pem.error());
  auto hex = key.publicHex();
  if (!hex) return failed(hex.error());
  // The program must read the printed setting back as this key.
  if (auto raw = key.publicKey(); !raw) return failed(raw.error());
  (void)writeStdout(*pem);
  say("ORVANE_FEED_KEY_HEX=" + *hex);
  return 0;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("keygen takes one file name");
  auto key = signingKey::generate();
  if (!key) return failed(key.error());
  auto pem = key->privatePem();
  if (!pem) return failed(pem.error());
  if (auto written = writePrivateFile(args[0], *pem); !written) return failed(written.error());
  return printKey(*key);
}

// "--name VALUE" options; the rest in order.
struct parsedArgs {
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> rest;
  bool deep = false;
};

std::optional<parsedArgs> parse(const std::vector<std::string>& args, const std::vector<std::string_view>& valued,
                                std::string& problem) {
  parsedArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--deep") {
      out.deep = true;
    } else if (a.starts_with("--")) {
      if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
        problem = "unknown option " + a;
        return std::nullopt;
      }
      if (i + 1 >= args.size()) {
        problem = a + " needs a value";
        return std::nullopt;
      }
      out.options.emplace_back(a, args[++i]);
    } else {
      out.rest.push_back(a);
    }
  }
  return out;
}

constexpr std::string_view kPassphraseFile = "--passphrase-file";
constexpr std::string_view kPassphraseEnv = "--passphrase-env";

std::optional<passphraseSource> passphraseFrom(const parsedArgs& p, std::string& problem) {
  passphraseSource source;
  for (const auto& [name, value] : p.options) {
    if (name == kPassphraseFile) source.file = value;
    if (name == kPassphraseEnv) source.env = value;
  }
  if (!source.file.empty() && !source.env.empty()) {
    problem = "give the passphrase one way: --passphrase-file or --passphrase-env";
    return std::nullopt;
  }
  return source;
}

int showPublic(const std::vector<std::string>& args) {
  std::string problem;
  const auto p = parse(args, {kPassphraseFile, kPassphraseEnv}, problem);
  if (!p) return usage(problem);
  if (p->rest.size() != 1 || p->deep) return usage("public takes one key file");
  const auto passphrase = passphraseFrom(*p, problem);
  if (!passphrase) return usage(problem);
  auto key = signingKey::load(p->rest[0], *passphrase);
  if (!key) return failed(key.error());
  return printKey(*key);
}

int publishCommand(const std::vector<std::string>& args) {
  std::string problem;
  const auto p = parse(args, {"--key", "--feed", "--from", "--release", "--world", "--episode", "--notice", "--launcher",
                              kPassphraseFile, kPassphraseEnv},
                       problem);
  if (!p) return usage(problem);
  if (!p->rest.empty() || p->deep) return usage("publish takes options only");
  publishOptions o;
  const auto passphrase = passphraseFrom(*p, problem);
  if (!passphrase) return usage(problem);
  o.passphrase = *passphrase;
  bool haveRelease = false;
  for (const auto& [name, value] : p->options) {
    if (name == "--key") o.key = value;
    if (name == "--feed") o.feed = value;
    if (name == "--from") o.from = value;
    if (name == "--world") o.world = value;
    if (name == "--episode") o.episode = value;
    if (name == "--notice") o.notice = value;
    if (name == "--launcher") o.launchers.push_back(value);
    if (name == "--release") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.release);
      if (ec != std::errc() || end != value.data() + value.size()) return usage("--release takes a release number");
      haveRelease = true;
    }
  }
  if (o.key.empty() || o.feed.empty() || o.from.empty() || !haveRelease)
    return usage("publish needs --key, --feed, --from and --release");

  catchInterrupts();
  progressLine progress(stderrIsTerminal());
  auto report = publish(o, progress);
  if (!report) return failed(report.error());
  const release& r = report->published;
  if (report->unchanged) {
    say("release " + std::to_string(r.Release) + " is already the feed's current release, byte for byte; nothing written");
  } else {
    say("published release " + std::to_string(r.Release) + " to " + fullPathOf(o.feed));
  }
  say("  digest    " + digestText(r.digest));
  say("  payload   " + std::to_string(r.Files.size()) + " files and " + std::to_string(r.Launchers.size()) +
      " launchers, " + bytesText(report->payloadBytes) + ", under " + r.FilesBase);
  if (!report->unchanged) {
    say("  objects   " + std::to_string(report->objectsWritten) + " written, " + std::to_string(report->objectsHeld) +
        " already on the feed");
    say("  written   " + std::to_string(report->filesWritten) + " files, " + bytesText(report->bytesWritten));
  }
  return 0;
}

int checkCommand(const std::vector<std::string>& args) {
  std::string problem;
  const auto p = parse(args, {"--key-hex", "--key", "--expect", kPassphraseFile, kPassphraseEnv}, problem);
  if (!p) return usage(problem);
  if (p->rest.empty() || p->rest.size() > 2) return usage("check takes an origin or a feed folder, and a mode");
  checkOptions o;
  o.target = p->rest[0];
  o.deep = p->deep;
  if (p->rest.size() == 2) {
    const auto mode = parseMode(p->rest[1]);
    if (!mode) return usage("the mode is bootstrap, player or local");
    o.mode = *mode;
  }
  const auto passphrase = passphraseFrom(*p, problem);
  if (!passphrase) return usage(problem);
  for (const auto& [name, value] : p->options) {
    if (name == "--key-hex") o.keyHex = value;
    if (name == "--expect") {
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n == 0) return usage("--expect takes a release number");
      o.expect = n;
    }
    if (name == "--key") {
      auto key = signingKey::load(value, *passphrase);
      if (!key) return failed(key.error());
      auto hex = key->publicHex();
      if (!hex) return failed(hex.error());
      o.keyHex = *hex;
    }
  }
  if (o.keyHex.empty()) return usage("check needs --key-hex HEX or --key KEY");

  catchInterrupts();
  progressLine progress(stderrIsTerminal());
  auto report = check(o, progress);
  if (!report) return failed(report.error());
  const release& r = report->accepted;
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
  for (const std::string& bad : report->bad) (void)writeStderr("orvane-feed: " + bad + "\n");
  say("  checked   " + std::to_string(report->objectsChecked) + (o.deep ? " objects, " : " core launchers, ") +
      bytesText(report->bytesChecked) + " verified, " + std::to_string(report->bad.size()) + " bad");
  return report->bad.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> all(argv + std::min(argc, 1), argv + argc);
  if (all.empty()) return usage("no command");
  publicFiles();
  const std::vector<std::string> args(all.begin() + 1, all.end());
  if (all[0] == "keygen") return keygen(args);
  if (all[0] == "public") return showPublic(args);
  if (all[0] == "publish") return publishCommand(args);
  if (all[0] == "check") return checkCommand(args);
  if (all[0] == "--help" || all[0] == "help") {
    (void)writeStdout(kUsage);
    return 0;
  }
  return usage("unknown command " + all[0]);
}
