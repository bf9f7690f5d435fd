// The publisher's tool: a signing key, a feed published from a folder, and a feed
// checked the way the program reads it. The format and its rules are the program's
// own (launcher/release.h): the tool builds a manifest, then asks the program's feed
// client and verifiers whether they accept it before anything is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/feed.h"
#include "launcher/release.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/reader.h"
#include "platform/root.h"

#include <nlohmann/json_fwd.hpp>

namespace orvane::feedtool {

// A refusal or failure: one line for the publisher, the items it stands for when there
// are several (each bad name with its reason), one line each after it, and the kind of
// failure as a stable word for scripts (the codes below; README lists them).
struct failure {
  std::string text;
  std::vector<std::string> details = {};
  std::string_view code = "io";
};
template <class T>
using Outcome = std::expected<T, failure>;
// A file, folder or program that could not be read, written or run: code "io".
inline std::unexpected<failure> refuse(std::string text) { return std::unexpected<failure>(failure{std::move(text)}); }
inline std::unexpected<failure> refuse(std::string_view code, std::string text) {
  return std::unexpected<failure>(failure{std::move(text), {}, code});
}

// The codes of the failures that are not "io". Each names one kind of refusal and never
// changes its meaning; the exit status is 1 unless said.
namespace code {
inline constexpr std::string_view kInterrupted = "interrupted";        // Ctrl-C or SIGTERM: status 130
inline constexpr std::string_view kBusy = "busy";                      // another publish or upload holds the feed folder
inline constexpr std::string_view kKey = "key";                        // a key file that cannot be used as it is
inline constexpr std::string_view kOtherKey = "other-key";             // the feed's release is not signed by the key given
inline constexpr std::string_view kReleaseNumber = "release-number";   // not above the feed's release or its release folders
inline constexpr std::string_view kSameNumber = "same-number";         // the current release's number with other content
inline constexpr std::string_view kNames = "names";                    // paths that the program's path rule refuses
inline constexpr std::string_view kSource = "source";                  // a link, special file or changing file in the source
inline constexpr std::string_view kRules = "rules";                    // the program's release rules refuse the release
inline constexpr std::string_view kFeedFolder = "feed-folder";         // the feed folder is not one the command can work on
inline constexpr std::string_view kSignature = "signature";            // release.json and its signature do not verify under the key
inline constexpr std::string_view kMismatch = "mismatch";              // a file differs from what release.json names
inline constexpr std::string_view kPrivateKey = "private-key";         // a file in the feed folder holds a private key
inline constexpr std::string_view kRemoteOtherKey = "remote-other-key";  // the remote's release does not verify under the key
inline constexpr std::string_view kRemoteAhead = "remote-ahead";         // the remote holds a later release
inline constexpr std::string_view kRemoteSameNumber = "remote-same-number";  // the remote's release has this number, other bytes
inline constexpr std::string_view kRemote = "remote";                  // rclone failed against the remote
inline constexpr std::string_view kRemoteTimeout = "remote-timeout";   // the remote gave no answer within the time-out
inline constexpr std::string_view kDurability = "durability";          // the release is in place, its flush failed: status 3
inline constexpr std::string_view kOrigin = "origin";                  // an origin that the program would refuse
inline constexpr std::string_view kRefused = "refused";                // check: the program refuses the feed's release
inline constexpr std::string_view kExpect = "expect";                  // check: another release than --expect names
inline constexpr std::string_view kAhead = "ahead";                    // check: a published release folder above release.json
}  // namespace code

// The exit status of a failure of `code`.
int exitStatusOf(std::string_view code);

// A platform error for a line that a person reads: the English cause (the system's
// text for an errno value) and its identity after it, never the player's Thai text:
// "No space left on device (generic:28)".
std::string said(const Error& err);

// ---- the signing key (OpenSSL) ----

// Where the passphrase of an encrypted key comes from: a file (its first line) or an
// environment variable; neither, and an encrypted key is refused. Never a prompt.
struct passphraseSource {
  std::string file;
  std::string env;
};

class signingKey {
 public:
  // A fresh Ed25519 key.
  static Outcome<signingKey> generate();
  // A private key from a PEM file ("PRIVATE KEY", PKCS#8, as OpenSSL writes it), or
  // from standard input for "-". A file open to group or others is refused.
  static Outcome<signingKey> load(const std::string& path, const passphraseSource& passphrase = {});
  // The public key as its PEM body (base64 of the SubjectPublicKeyInfo), for messages.
  Outcome<std::string> publicShown() const;

  // The private key as PKCS#8 PEM.
  Outcome<std::string> privatePem() const;
  // The public key as a PEM "PUBLIC KEY" block (PKIX), and the hex of that text: the
  // value of the build setting ORVANE_FEED_KEY_HEX.
  Outcome<std::string> publicPem() const;
  Outcome<std::string> publicHex() const;
  // The 32 bytes of the public key.
  Outcome<std::string> publicKey() const;
  // The 64-byte pure Ed25519 signature of `message`.
  Outcome<std::string> sign(std::string_view message) const;

  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

// Writes `bytes` to the new file `path` with permission 0600; an existing name, even a
// dangling link, is refused and left as it is.
Outcome<void> writePrivateFile(const std::string& path, std::string_view bytes);

// ---- the manifest's JSON ----

// The manifest as JSON, written from the program's own description of the format
// (manifestRecord: member names and their order): top-level members and list entries
// one to a line, block lists by path in byte order; "launchers" and "blocks" are left
// out when empty.
Outcome<std::string> manifestBody(const manifest& m);

// ---- the program's feed client on objects that no web server serves ----

enum class feedMode { bootstrap, player, local };
std::string_view modeName(feedMode mode);
std::optional<feedMode> parseMode(std::string_view name);
// The feed flags of a mode.
void setMode(feed& f, feedMode mode);

// One object found: its length and its bytes.
struct localObject {
  std::int64_t length = 0;
  std::unique_ptr<reader> body;
};
// Finds the object at a feed path; none answers 404.
using objectLookup = std::function<Result<std::optional<localObject>>(const std::string& path)>;

// Objects in memory, by feed path.
objectLookup memoryObjects(std::map<std::string, std::string> objects);
// The regular files of a feed folder (no link is followed inside it).
objectLookup folderObjects(const root& folder);

// A feed client whose requests are answered by `lookup` instead of the network (an
// object not found answers 404).
struct localFeed {
  feed client;
};
localFeed openLocalFeed(objectLookup lookup, std::string key, feedMode mode);

// The program's verdict on a signed manifest in `mode`: served as "release.json" and
// "releases/<n>/release.sig" and read by `current` of the program's feed client.
Result<release> clientVerdict(std::string_view key, std::string_view body, std::string_view signature,
                              std::uint32_t number, feedMode mode);

// Why the rules of `mode` refuse `m`, in words, or empty when no rule of the tool's
// knowledge explains it.
std::string whyRefused(const manifest& m, feedMode mode);

// ---- long work on standard error (or standard output, for scripts) ----

// How progress is shown: not at all; one line redrawn in place on a terminal; plain
// lines for a log (at most one every few seconds, and one for each file above 64 MiB);
// or JSON objects on standard output, at the same pace.
enum class progressStyle { none, terminal, lines, json };
// The style for standard error as it is, or JSON.
progressStyle progressStyleFor(bool json);

class progressLine {
 public:
  explicit progressLine(progressStyle style);
  explicit progressLine(bool shown) : progressLine(shown ? progressStyle::terminal : progressStyle::none) {}
  ~progressLine();
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  void start(std::string label, std::int64_t total);
  // The file that the next bytes belong to.
  void file(const std::string& path, std::int64_t bytes);
  void add(std::int64_t bytes);
  // Clears the line.
  void finish();
  // One line of its own about the work (a wait, say), in the style's form.
  void note(const std::string& phase, const std::string& text);

 private:
  void draw(bool force);
  progressStyle style_;
  std::string label_;
  std::string file_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point drawn_{};
  bool active_ = false;
};

// ---- JSON lines for scripts ----

// One object on one line of standard output; text that is not UTF-8 is replaced.
void jsonLine(const nlohmann::json& object);
// A failure as the JSON object of its line.
nlohmann::json failureJson(const failure& f);

// ---- hashing ----

struct streamDigest {
  std::int64_t bytes = 0;
  std::string sha256;               // of everything read
  std::vector<std::string> blocks;  // of each block, when asked for
};
// Reads `in` to its end, but never more than `limit` + 1 bytes, hashing it whole and,
// with `blocks`, block by block. Stops with errCanceled once the tool is interrupted.
Result<streamDigest> digestOf(reader& in, std::int64_t limit, bool blocks, progressLine& progress);

// `length` bytes of `f` from `offset` on, as a stream.
std::unique_ptr<reader> rangeOf(file& f, std::int64_t offset, std::int64_t length);

// ---- the system (POSIX) ----

bool stderrIsTerminal();
// Why the TLS handshake with `origin` (https://host[:port]) fails, in words (untrusted
// CA, wrong name, expired), or empty when the server's certificate verifies.
std::string tlsProblem(std::string_view origin);
// Files the tool writes into a feed are readable by all (a web server reads them):
// the tool's own umask is 022. The private key is written 0600 all the same.
void publicFiles();
// SIGINT, SIGTERM and SIGHUP only set a flag; long work checks it and undoes what it
// has written.
void catchInterrupts();
bool interrupted();

// Held while a publish or an upload runs: a second one of either on the same feed
// folder is refused, naming `command` ("publish", "upload").
class folderLock {
 public:
  folderLock() = default;
  explicit folderLock(int fd) : fd_(fd) {}
  folderLock(folderLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  folderLock& operator=(folderLock&&) = delete;
  folderLock(const folderLock&) = delete;
  ~folderLock();

 private:
  int fd_ = -1;
};
Outcome<folderLock> lockFolder(const std::string& fullPath, std::string_view command);
// Everything written to the file system of `fullPath` so far, to stable storage: one
// flush for the many files of a release instead of one each.
Outcome<void> flushFileSystem(const std::string& fullPath);

// Runs `argv` (the program found on PATH) with standard input from the null device,
// its standard output collected, each line of its standard error handed to `errLine`
// as it comes; the exit status, or -1 after a signal. Once the tool is interrupted the
// program is interrupted too; `tick`, when given, is asked a few times a second whether
// the program may go on, and a false ends it (SIGKILL).
struct programRun {
  int status = 0;
  std::string out;
};
Outcome<programRun> runProgram(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& errLine,
                               const std::function<bool()>& tick = {});

// ---- what a feed folder holds ----

// Whether `name` (one path element) is a temporary name of the tool's own form: what a
// publish writes before its rename, left behind only when the publish was killed.
bool ownTemporaryName(std::string_view name);
struct leftover {
  std::string path;
  std::int64_t bytes = 0;
};
// Every file under a temporary name of the tool's own form that no release names, in
// path order: anywhere but in a release folder that holds a signature, which holds
// only what its release named (a game file may have such a name), unless it is one of
// `unfinished`.
Outcome<std::vector<leftover>> findLeftovers(const root& feedRoot, const std::vector<std::uint32_t>& unfinished);

// A count of paths and their bytes.
struct tally {
  int count = 0;
  std::int64_t bytes = 0;
  void add(std::int64_t n) {
    ++count;
    bytes += n;
  }
};

// Whether `path` has the form of a feed's own paths: release.json,
// releases/<n>/release.sig, releases/<n>/files/..., objects/<sha256>.bin.
bool feedPath(std::string_view path);
// What else a feed folder holds beside the paths `named` and temporary files: entries
// that are not of a feed path's form or not regular files (an upload leaves them
// behind), and small files holding a PEM private key, wherever they are.
struct folderScan {
  std::vector<std::string> foreign;
  std::vector<std::string> privateKeys;
  tally unnamed;  // of the feed's own form but not named: older releases, objects no longer used
};
Outcome<folderScan> scanFeedFolder(const root& feedRoot, const std::set<std::string>& named);
// The refusal of a feed folder that holds private keys.
failure privateKeyFailure(const root& feedRoot, const std::vector<std::string>& paths);

// The objects a release names, by feed path: its launchers (what a first start
// fetches), and with `all` its files under the files base and the block objects of
// files that have block lists instead (each once).
std::vector<std::pair<std::string, entry>> namedObjects(const manifest& r, bool all = true);

// Every name of `paths` that the program's path rule refuses, with the part of the rule
// it breaks, and the names that clash with another once case is ignored; at most
// `cap` of them, and the number found.
struct refusedName {
  std::string path;
  std::string reason;
};
std::vector<refusedName> refusedNames(const std::vector<std::string>& paths, std::size_t cap, std::size_t& found);

// ---- commands ----

// A full path for a path given on the command line.
std::string fullPathOf(const std::string& path);

struct publishOptions {
  std::string key;
  passphraseSource passphrase;
  std::string feed;
  std::string from;
  std::uint32_t release = 0;
  std::string world = "orvane";
  std::string episode = "episode1";
  std::string notice;
  std::vector<std::string> launchers;
  bool dryRun = false;  // everything but the writes
};


// What a release changes against the feed's current one (none for a feed's first).
struct changeSummary {
  std::optional<std::uint32_t> against;
  std::vector<std::string> added, removed, changed;  // payload paths and launchers
  tally addedBytes, removedBytes, changedBytes, sameBytes;
  tally objectsNew, objectsReused;
  // Every path written (dry run: to be written), in the order an upload sends them:
  // block objects, then releases/<n>/..., release.json last.
  std::vector<std::pair<std::string, std::int64_t>> writes;
  tally upload;                  // the sum of `writes`
  std::vector<leftover> leftovers;  // removed first (dry run: to be removed)
  std::optional<std::uint32_t> unfinished;  // this release's folder of an unfinished publish, removed first
};

struct publishReport {
  release published;
  bool unchanged = false;         // the feed already had exactly this release
  std::int64_t payloadBytes = 0;  // files and launchers
  changeSummary changes;
};

// What a feed holds under releases/, folder by folder: one walk, read by two rules. A
// publish is refused below any name of digits, whatever its form, since a CDN keeps
// every path it served ("027" blocks 27 too); a release is a folder whose name is a
// number as the program spells it in its requests ("27").
struct releaseFolder {
  std::string name;                       // the entry directly under releases/
  bool folder = false;
  std::optional<std::uint64_t> value;     // a name of digits by its value (too large: UINT64_MAX)
  std::optional<std::uint32_t> number;    // the release number it spells, when it spells one
  std::optional<std::int64_t> signature;  // the size of its release.sig, when a file has that name
  tally files;                            // the files under its files/ (temporary names left out)
};
using releaseFolders = std::vector<releaseFolder>;
// Takes one entry of a listing of releases/ (`path` below it: "27", "27/files/a"), as
// both the walk of a folder and a remote's listing report them.
void noteReleaseEntry(releaseFolders& into, std::string_view path, bool folder, std::int64_t bytes);
// The entries directly under releases/ in byte order of their names (none when it is
// missing); with `contents`, what each folder holds too.
Outcome<releaseFolders> walkReleases(const root& feed, bool contents);

// The guards of a publish, judged before anything is written. The highest number among
// the names under releases/ (a name of digits by its value), none without any;
// `release` must be above it, except the current release published again unchanged;
// and the key must verify the current release's signature.
Outcome<std::optional<std::uint64_t>> highestRelease(const root& feed, const std::vector<std::uint32_t>& unfinished = {});
Outcome<void> aboveEveryRelease(const root& feed, std::uint32_t release, std::optional<std::uint32_t> current,
                                const std::vector<std::uint32_t>& unfinished);
// The release folders of unfinished publishes: above the current release (any, without
// one) and never named by release.json, since they hold no signature, or one whose
// signed release.json still lies under its temporary name (killed between the two).
// `key` is the public key that signs the feed. They count as no release: the next
// publish of that number removes the folder first.
Outcome<std::vector<std::uint32_t>> unfinishedReleases(const root& feed, std::optional<std::uint32_t> current,
                                                      std::string_view key);
// Removes the release folder of an unfinished publish, its signature first.
Outcome<void> removeUnfinished(const root& feed, std::uint32_t n);
Outcome<void> keySignedCurrent(const root& feed, std::uint32_t current, std::string_view body, const signingKey& key,
                               const std::string& keyName);

// Publishes release `options.release` of the folder `options.from` to the feed folder
// `options.feed`: refused before anything is written when the program would refuse it.
Outcome<publishReport> publish(const publishOptions& options, progressLine& progress);

struct checkOptions {
  std::string target;  // an origin (scheme "://" host) or a feed folder
  std::string keyHex;
  feedMode mode = feedMode::bootstrap;
  bool deep = false;                    // every object the release names, not only its core launchers
  std::optional<std::uint32_t> expect;  // the release the feed must be at
};

struct checkReport {
  release accepted;
  int objectsChecked = 0;
  std::int64_t bytesChecked = 0;
  std::vector<std::string> bad;     // "path: reason" of each object that fails
  std::vector<leftover> leftovers;  // a feed folder: temporary files of a killed publish
  std::vector<std::uint32_t> unfinished;  // a feed folder: release folders of unfinished publishes
  std::vector<std::string> foreign;       // a feed folder: what is not a feed path
};

// The feed's current release as the program reads it in `mode`, and what a first start
// fetches (its core launchers) with the right size and SHA-256; deep: every object it
// names. A release folder above the current one, or another release than `expect`,
// is refused: players already past it could not play.
Outcome<checkReport> check(const checkOptions& options, progressLine& progress);

struct uploadOptions {
  std::string feed;    // a feed folder
  std::string remote;  // an rclone remote ("name:bucket/path") or a local path
  std::string keyHex;  // the players' key: ORVANE_FEED_KEY_HEX of their program's build
  bool dryRun = false;
  std::string rclone = "rclone";  // the program that moves the bytes
  int timeoutSeconds = 120;       // how long the remote may give no answer
};

struct uploadReport {
  std::uint32_t release = 0;  // of the folder's release.json
  // In the order sent (dry run: to be sent): objects, releases/..., release.json last.
  std::vector<std::pair<std::string, std::int64_t>> sent;
  tally sentBytes, heldBytes;
  bool releaseJsonCurrent = false;  // the remote's release.json was this one already
  std::optional<std::uint32_t> remoteRelease;  // the remote's before the upload
  std::vector<std::string> foreign;  // not feed paths: left behind
  tally leftBehind;                   // feed paths release.json does not name: left behind
};

// Uploads the feed folder to `remote` in the order that keeps the remote's feed whole
// for a player reading it meanwhile: everything that release.json names first, each
// file checked once it is there, release.json last and only after all of it.
Outcome<uploadReport> upload(const uploadOptions& options, progressLine& progress);

// ---- rclone: a remote's files ----

using pathList = std::vector<std::pair<std::string, std::int64_t>>;

// `path` on the remote: "name:" and "name:bucket/" take it as it is, a folder after "/".
std::string onRemote(const std::string& remote, const std::string& path);
// Whether `target` names an rclone remote ("name:path", ":backend:path") rather than a
// local folder: a colon before any slash, as rclone itself reads it.
bool rcloneRemote(std::string_view target);

// rclone's statuses for "directory not found" and "file not found".
bool absent(const programRun& r);

// How rclone runs for one command against one remote.
struct rcloneTarget {
  std::string program = "rclone";
  std::string remote;
  std::string command;       // "upload", "pull", "list": for the words of a wait
  int timeoutSeconds = 120;  // how long the remote may give no answer
  std::string afterTimeout;  // what a time-out leaves as it was, for its message
};

// rclone, with its JSON log read for progress and for the words of a failure, and
// ended when the remote gives no answer for the time-out.
class rcloneRunner {
 public:
  rcloneRunner(rcloneTarget target, progressLine& progress);
  // Runs `args`; a failure keeps rclone's last error line. A remote silent for the
  // time-out fails with code remote-timeout.
  Outcome<programRun> run(std::vector<std::string> args);
  std::string why(const programRun& r) const;
  const std::string& remote() const { return t_.remote; }

 private:
  rcloneTarget t_;
  progressLine& progress_;
  std::vector<std::string> defaults_;
  std::string lastError_;
};

// A list of paths for --files-from-raw, in a temporary file of its own.
class listFile {
 public:
  explicit listFile(const pathList& paths);
  ~listFile();
  listFile(const listFile&) = delete;
  listFile& operator=(const listFile&) = delete;
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// One entry of a remote's listing, its path relative to the folder listed.
struct remoteEntry {
  std::string path;
  bool folder = false;
  std::int64_t bytes = 0;
};
// Everything under `path` of the remote, at any depth; a folder that is not there
// holds nothing.
Outcome<std::vector<remoteEntry>> listRemote(rcloneRunner& rclone, const std::string& path);
// The bytes of a file of the remote; none when it is not there.
Outcome<std::optional<std::string>> readRemote(rcloneRunner& rclone, const std::string& path);

// ---- the tool's version ----

// The project's version, and that of the program whose rules the tool applies.
std::string_view toolVersion();
std::string_view programVersion();
// Both, as the "version" member of every JSON summary.
nlohmann::json versionJson();

// ---- what a feed holds, folder or remote ----

struct feedHoldings {
  std::string where;                       // the folder's full path, or the remote
  std::optional<std::string> releaseJson;  // none when there is none
  releaseFolders releases;
  tally objects;  // block objects (temporary names left out)
};
// A feed folder, or an rclone remote (rcloneRemote) listed through `rclone`.
Outcome<feedHoldings> holdingsOf(const std::string& target, const std::string& rclone);

struct listedRelease {
  std::uint32_t number = 0;
  bool signature = false;  // a release.sig of a signature's size
  tally files;             // under its files/
};
struct listReport {
  feedHoldings holdings;
  std::optional<std::uint32_t> current;  // release.json's number
  bool releaseJsonUnread = false;        // a release.json that names no release
  std::vector<listedRelease> releases;   // by number
  releaseFolders others;                 // entries under releases/ that are no release folder
};
// The releases that a feed folder or a remote holds.
Outcome<listReport> listFeed(const std::string& target, const std::string& rclone = "rclone");

// ---- a feed folder made from a remote ----

struct pullOptions {
  std::string remote;  // an rclone remote or a local path
  std::string feed;    // a new or empty folder
  bool all = false;    // every file, not only what a publish judges by
  std::string rclone = "rclone";
  int timeoutSeconds = 120;  // how long the remote may give no answer
};
struct pullReport {
  std::string feed;                      // its full path
  std::optional<std::uint32_t> current;  // the release.json pulled names
  releaseFolders releases;               // as the remote lists them
  pathList paths;                        // pulled, in path order
  tally pulled;
};
// Makes the feed folder `feed` from `remote`: release.json, the release.sig of every
// release and the name of every folder under releases/ (what a publish judges the next
// release by), and with `all` every file of a feed's own form. A pull that fails leaves
// the folder empty (or not there, if it made it).
Outcome<pullReport> pull(const pullOptions& o, progressLine& progress);

}  // namespace orvane::feedtool
