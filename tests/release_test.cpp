// Manifest rules, release verification in channel and bootstrap modes, and the
// decoding of the built-in key.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "launcher/blocks.h"
#include "launcher/player.h"
#include "launcher/release.h"
#include "launcher/starter.h"
#include "platform/crypto.h"
#include "tests/support/manifest_builder.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::manifestBuilder;
using json = nlohmann::ordered_json;

// 2^30 in a 64-bit type, so products such as 4 * kGiB = 4,294,967,296, which no longer fit in 32
// bits, are computed without overflow.
constexpr std::int64_t kGiB = 1'073'741'824;

// The key pair is made on the first call and then shared by the whole process, so signing and
// checking use the same pair. Were a new pair made per call, the accepting cases would fail on the
// signature and the refusing ones would pass without reaching their rule.
const test::ed25519Signer& feedKey() {
  static const test::ed25519Signer key = test::ed25519Signer::generate();
  return key;
}

// Checks with the public half of the key the manifests are signed with, so the outcome hangs on
// the manifest's content. `player` picks between the player rules and the local ones.
Result<release> channel(const test::signedManifest& s, bool player) {
  return verifyChannel(feedKey().publicKey(), s.body, s.signature, player);
}
Result<release> bootstrap(const test::signedManifest& s) {
  return verifyBootstrap(feedKey().publicKey(), s.body, s.signature);
}
// Signs the exact text of the dump. ordered_json keeps members in the order they were inserted, so
// a test can edit the JSON freely and still get a valid signature over it.
test::signedManifest signJson(const json& j) { return manifestBuilder::signBody(feedKey(), j.dump()); }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// ---- rules ----

TEST(Safe, Paths) {
  const std::string seg50 = repeat('a', 50);
  // Four parts of 50 with a slash after each make 204 characters, and 36 more make 240, the
  // longest path accepted. Adding one character, as a case below does, must be refused.
  const std::string p240 = seg50 + "/" + seg50 + "/" + seg50 + "/" + seg50 + "/" + repeat('b', 36);
  ASSERT_EQ(p240.size(), 240u);
  // Several rules work per path component: it may not be empty, "." or "..", nor end in a dot or a
  // space, while a leading space passes. Device names match in either case and up to the first
  // dot, so "dir/lpt9.anything.log" is refused but "console", "com0" and "lpt10" are not. The
  // ".launcher" prefix is reserved at the start of the path, also in capitals, which is why
  // ".launcherx/file" fails and "dir/.launcher" passes.
  struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"a", true},
      {p240, true},
      {p240 + "c", false},
      {"", false},
      {"Data/Some File-1_x.tar.gz", true},
      {"a..b/c", true},
      {"a/b.", false},
      {"a/b ", false},
      {" a", true},
      {"a//b", false},
      {"a/./b", false},
      {"a/../b", false},
      {"./a", false},
      {"..", false},
      {".", false},
      {"a/", false},
      {"/a", false},
      {"a:b", false},
      {"a\\b", false},
      {"caf\xc3\xa9", false},
      {"a\tb", false},
      {"con.txt", false},
      {"CON", false},
      {"dir/lpt9.anything.log", false},
      {"Aux", false},
      {"nul.", false},
      {"com1", false},
      {"console", true},
      {"com0", true},
      {"lpt10", true},
      {"prnx.txt", true},
      {".launcher", false},
      {".launcherx/file", false},
      {".LAUNCHER/installed.json", false},
      {"dir/.launcher", true},
      {".launche", true},
  };
  for (const auto& c : cases) EXPECT_EQ(safe(c.path), c.ok) << "\"" << c.path << "\"";
}

// The list may hold fewer than four launchers, or none, and still be valid here. How many a
// release must have is left to the callers: the player and bootstrap tables refuse three, and the
// local one refuses an empty list when there are no files either.
TEST(ValidLaunchers, Rules) {
  // Starts from a fresh valid list for each case, so a refusal comes from the edit and edits never
  // add up across cases.
  const auto withEdit = [](std::function<void(std::vector<entry>&)> edit) {
    std::vector<entry> l = test::launcherEntries();
    edit(l);
    return l;
  };
  struct {
    const char* name;
    std::vector<entry> launchers;
    // Payload names, which the cases give in lower case. "orvane-core-darwin-arm64" counts as a
    // clash with a launcher, although a launcher's own Path must match its known name in exact
    // case.
    std::unordered_set<std::string> files;
    bool ok;
  } cases[] = {
      {"all four", test::launcherEntries(), {}, true},
      {"none", {}, {}, true},
      {"one", {test::sizedEntry("Orvane-Core-darwin-amd64", 1, true)}, {}, true},
      {"five", withEdit([](auto& l) { l.push_back(l[0]); }), {}, false},
      {"same name twice", withEdit([](auto& l) { l[1] = l[0]; }), {}, false},
      {"name in other case", withEdit([](auto& l) { l[2].Path = "orvane-core-windows-386.exe"; }), {}, false},
      {"unknown name", withEdit([](auto& l) { l[0].Path = "Orvane-Core-linux-amd64"; }), {}, false},
      {"not executable", withEdit([](auto& l) { l[3].Executable = false; }), {}, false},
      {"32 MiB", withEdit([](auto& l) { l[0].Bytes = 33'554'432; }), {}, true},
      {"32 MiB + 1", withEdit([](auto& l) { l[0].Bytes = 33'554'433; }), {}, false},
      {"0 bytes", withEdit([](auto& l) { l[0].Bytes = 0; }), {}, false},
      {"1 byte", withEdit([](auto& l) { l[0].Bytes = 1; }), {}, true},
      {"digest upper case", withEdit([](auto& l) { l[0].SHA256[0] = 'A'; }), {}, false},
      {"digest short", withEdit([](auto& l) { l[0].SHA256.pop_back(); }), {}, false},
      {"payload shares a name", test::launcherEntries(), {"orvane-core-darwin-arm64"}, false},
      {"unrelated payload", test::launcherEntries(), {"launcher.exe"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(validLaunchers(c.launchers, c.files), c.ok) << c.name;
}

// A required file counts when an entry has its exact path and a size above zero. Extra entries do
// no harm, and an empty second "Setup.exe" does not undo the sized one before it.
TEST(CompleteGame, Rules) {
  const auto withEdit = [](std::function<void(std::vector<entry>&)> edit) {
    // The edits rely on the order of this list: entry 0 is Launcher.exe, and the last entry is a
    // required file too, so pop_back() leaves the game incomplete.
    std::vector<entry> f = test::requiredFiles();
    edit(f);
    return f;
  };
  struct {
    const char* name;
    std::vector<entry> files;
    bool ok;
  } cases[] = {
      {"the 26", test::requiredFiles(), true},
      {"with extras", withEdit([](auto& f) { f.push_back(test::sizedEntry("extra.bin", 5)); }), true},
      {"Launcher.exe empty", withEdit([](auto& f) { f[0].Bytes = 0; }), false},
      {"Launcher.exe negative", withEdit([](auto& f) { f[0].Bytes = -1; }), false},
      {"Launcher.exe in other case", withEdit([](auto& f) { f[0].Path = "launcher.exe"; }), false},
      {"last one missing", withEdit([](auto& f) { f.pop_back(); }), false},
      {"empty twin after a sized one", withEdit([](auto& f) { f.push_back(test::sizedEntry("Setup.exe", 0)); }), true},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(completeGame(c.files), c.ok) << c.name;
}

// A file larger than one block of 16 MiB needs a list with one digest per block, the last block
// possibly short. A file of one block or less must have none, and a list must belong to a path in
// Files.
TEST(ValidBlocks, Rules) {
  struct {
    const char* name;
    std::function<void(manifest&)> edit;
    bool ok;
  } cases[] = {
      {"no large files, no lists", [](manifest&) {}, true},
      {"empty lists object", [](manifest& m) { m.Blocks.emplace(); }, true},
      {"16 MiB has no list", [](manifest& m) { m.Files.push_back(test::sizedEntry("f", kBlockSize)); }, true},
      {"16 MiB with a list",
       [](manifest& m) {
         // Exactly one block is still on the side without a list, so even a list of the right
         // length, one digest, is refused.
         m.Files.push_back(test::sizedEntry("f", kBlockSize));
         m.Blocks.emplace()["f"] = test::blockDigests("f", 1);
       },
       false},
      {"16 MiB + 1 with 2",
       [](manifest& m) {
         // 16,777,217 bytes are one full block and a block of one byte, hence two digests.
         m.Files.push_back(test::sizedEntry("f", kBlockSize + 1));
         m.Blocks.emplace()["f"] = test::blockDigests("f", 2);
       },
       true},
      {"16 MiB + 1 with 1",
       [](manifest& m) {
         m.Files.push_back(test::sizedEntry("f", kBlockSize + 1));
         m.Blocks.emplace()["f"] = test::blockDigests("f", 1);
       },
       false},
      {"16 MiB + 1 without a list", [](manifest& m) { m.Files.push_back(test::sizedEntry("f", kBlockSize + 1)); }, false},
      {"4 GiB with 256",
       [](manifest& m) {
         // 4,294,967,296 / 16,777,216 = 256 blocks with no remainder, at the largest file size
         // allowed.
         m.Files.push_back(test::sizedEntry("f", 4 * kGiB));
         m.Blocks.emplace()["f"] = test::blockDigests("f", 256);
       },
       true},
      {"4 GiB + 1 with 257",
       [](manifest& m) {
         // 257 is the right number of blocks for this size, so the refusal comes from the size
         // limit and not from a wrong count.
         m.Files.push_back(test::sizedEntry("f", 4 * kGiB + 1));
         m.Blocks.emplace()["f"] = test::blockDigests("f", 257);
       },
       false},
      {"list under the path in other case",
       [](manifest& m) {
         // The key must equal the path byte for byte. The list itself has the right length, so
         // nothing but the capital letter makes this case fail.
         m.Files.push_back(test::sizedEntry("Big.bin", kBlockSize + 1));
         m.Blocks.emplace()["big.bin"] = test::blockDigests("f", 2);
       },
       false},
      {"list for a path not in Files", [](manifest& m) { m.Blocks.emplace()["ghost"] = test::blockDigests("g", 2); },
       false},
      {"bad digest in a list",
       [](manifest& m) {
         m.Files.push_back(test::sizedEntry("f", kBlockSize + 1));
         // The assignment yields a reference to the list inside the map, so the next line changes
         // the manifest itself and not a copy.
         auto& list = m.Blocks.emplace()["f"] = test::blockDigests("f", 2);
         // Spoils the last of the 64 characters of the second digest, which shows that the check
         // covers later digests and their full length.
         list[1][63] = 'G';
       },
       false},
      {"negative size with a list",
       [](manifest& m) {
         // Rounding -5 up to blocks gives (-5 + 16,777,215) / 16,777,216 = 0 in integer division,
         // which equals the length of the empty list below. Comparing counts alone would therefore
         // accept this entry.
         m.Files.push_back(test::sizedEntry("f", -5));
         m.Blocks.emplace()["f"] = {};
       },
       false},
  };
  for (const auto& c : cases) {
    // Takes the bare manifest out of the builder and calls validBlocks on it directly, so
    // signature, JSON reading and the other manifest rules play no part in the result.
    manifest m = manifestBuilder::player().m;
    c.edit(m);
    EXPECT_EQ(validBlocks(m), c.ok) << c.name;
  }
}

// Signed manifests refer to the launcher by this exact spelling. Entry 2 of the launcher list
// carries it, which the last bootstrap test relies on.
TEST(LauncherName, IsTheWindowsName) { EXPECT_EQ(launcherName(), "Orvane-Core-windows-386.exe"); }

// ---- verifyChannel ----

struct ruleCase {
  const char* name;
  // Runs before the manifest is signed, so the signature covers the edited content and a refusal
  // is due to a rule.
  std::function<void(manifestBuilder&)> edit;
  bool ok;
};

// `player` chooses both the baseline manifest and the rule set, and the two must go together: the
// baselines differ in World, and each mode refuses the other's.
void expectChannel(const ruleCase& c, bool player) {
  manifestBuilder b = player ? manifestBuilder::player() : manifestBuilder::local();
  c.edit(b);
  Result<release> r = channel(b.sign(feedKey()), player);
  EXPECT_EQ(r.has_value(), c.ok) << (player ? "player: " : "local: ") << c.name;
  // error() may be read only when there is no value. A manifest wrongly accepted has already been
  // reported by the line above, so it is skipped here.
  if (!c.ok && !r) {
    EXPECT_EQ(r.error(), errVerify) << c.name;
  }
}

TEST(VerifyChannel, PlayerRules) {
  // release(n) has to keep FilesBase in step with the number, or "Release 20" could not pass; the
  // FilesBase cases set the text alone to break that match. Paths are compared without regard to
  // case, and a file may not take the name of a folder other paths run through. That comparison
  // goes by whole components, so "data/orvane" is accepted although another path begins with the
  // same letters.
  const ruleCase cases[] = {
      {"baseline", [](manifestBuilder&) {}, true},
      {"Release 19", [](manifestBuilder& b) { b.release(19); }, false},
      {"Release 20", [](manifestBuilder& b) { b.release(20); }, true},
      {"Release 999999999", [](manifestBuilder& b) { b.release(999'999'999); }, true},
      {"Release 1000000000", [](manifestBuilder& b) { b.release(1'000'000'000); }, false},
      {"FilesBase with a leading zero", [](manifestBuilder& b) { b.m.FilesBase = "releases/025/files/"; }, false},
      {"FilesBase without its final /", [](manifestBuilder& b) { b.m.FilesBase = "releases/25/files"; }, false},
      {"FilesBase of another release", [](manifestBuilder& b) { b.m.FilesBase = "releases/26/files/"; }, false},
      {"Schema 2", [](manifestBuilder& b) { b.m.Schema = 2; }, false},
      {"World Orvane", [](manifestBuilder& b) { b.m.World = "Orvane"; }, false},
      {"World orvane-local", [](manifestBuilder& b) { b.m.World = "orvane-local"; }, false},
      {"State Ready", [](manifestBuilder& b) { b.m.State = "Ready"; }, false},
      {"episode0", [](manifestBuilder& b) { b.m.Episode = "episode0"; }, false},
      {"episode01", [](manifestBuilder& b) { b.m.Episode = "episode01"; }, false},
      {"Episode1", [](manifestBuilder& b) { b.m.Episode = "Episode1"; }, false},
      {"episode", [](manifestBuilder& b) { b.m.Episode = "episode"; }, false},
      {"episode7", [](manifestBuilder& b) { b.m.Episode = "episode7"; }, true},
      {"episode999999999", [](manifestBuilder& b) { b.m.Episode = "episode999999999"; }, true},
      {"episode1000000000", [](manifestBuilder& b) { b.m.Episode = "episode1000000000"; }, false},
      {"episode1x", [](manifestBuilder& b) { b.m.Episode = "episode1x"; }, false},
      {"no files", [](manifestBuilder& b) { b.m.Files.clear(); }, false},
      {"three launchers", [](manifestBuilder& b) { b.m.Launchers.pop_back(); }, false},
      {"empty notice", [](manifestBuilder& b) { b.m.Notice.clear(); }, false},
      {"notice of 262144 bytes", [](manifestBuilder& b) { b.m.Notice = repeat('n', 262'144); }, true},
      {"notice of 262145 bytes", [](manifestBuilder& b) { b.m.Notice = repeat('n', 262'145); }, false},
      {"notice with NUL", [](manifestBuilder& b) { b.m.Notice = std::string("a\0b", 3); }, false},
      {"paths differing in case", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("LAUNCHER.EXE", 1)); }, false},
      {"file named like a folder, other case", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("MacOS", 1)); }, false},
      {"file named like a deep folder", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("macos/.support", 1)); }, false},
      {"file under a file", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("Setup.exe/x", 1)); }, false},
      {"sibling prefix is no folder", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("data/orvane", 1)); }, true},
      {"unsafe path", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("a//b", 1)); }, false},
      {"digest in upper case", [](manifestBuilder& b) { b.m.Files[3].SHA256 = std::string(64, 'A'); }, false},
      {"negative size", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("neg", -1)); }, false},
      {"empty file", [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("empty", 0)); }, true},
      {"required file missing", [](manifestBuilder& b) { b.m.Files.erase(b.m.Files.begin()); }, false},
      {"file of 4 GiB", [](manifestBuilder& b) { b.largeFile("big", 4 * kGiB); }, true},
      {"file of 4 GiB + 1",
       [](manifestBuilder& b) {
         b.largeFile("big", 4 * kGiB);
         // largeFile appends its entry at the end, so back() is "big". Its block list stays the
         // one made for 4 GiB.
         b.m.Files.back().Bytes += 1;
       },
       false},
      {"large file without its block list",
       [](manifestBuilder& b) {
         b.largeFile("big", kBlockSize + 1);
         // Drops the lists altogether. The baseline passes without large files, so "big" is the
         // one entry that now misses its list.
         b.m.Blocks.reset();
       },
       false},
      {"total of 12 GiB",
       [](manifestBuilder& b) {
         // The 26 required files take one byte each, so 4 GiB + 4 GiB + (4 GiB - 26) + 26 =
         // 12,884,901,888 bytes, exactly the limit.
         b.largeFile("a", 4 * kGiB).largeFile("b", 4 * kGiB).largeFile("c", 4 * kGiB - 26);
       },
       true},
      {"total of 12 GiB + 1",
       [](manifestBuilder& b) {
         // One byte more than the case above, 12,884,901,889 in total, while each single file
         // stays within its own limit of 4 GiB.
         b.largeFile("a", 4 * kGiB).largeFile("b", 4 * kGiB).largeFile("c", 4 * kGiB - 25);
       },
       false},
      {"launcher named like a payload file",
       [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("orvane-core-darwin-amd64", 1)); },
       false},
      {"launcher not executable", [](manifestBuilder& b) { b.m.Launchers[0].Executable = false; }, false},
  };
  for (const ruleCase& c : cases) expectChannel(c, true);
}

TEST(VerifyChannel, LocalRules) {
  // Local manifests differ from player ones in several ways: Release starts at 1 and not 20, World
  // must be another name, and an empty notice passes. Files must be either absent or a complete
  // game, and with no files there must be a launcher. Block lists must be absent, and even an
  // empty object counts as present.
  const ruleCase cases[] = {
      {"baseline: no files, one launcher", [](manifestBuilder&) {}, true},
      {"Release 1", [](manifestBuilder& b) { b.release(1); }, true},
      {"Release 0", [](manifestBuilder& b) { b.release(0); }, false},
      {"Release 1000000000", [](manifestBuilder& b) { b.release(1'000'000'000); }, false},
      {"no files, no launchers", [](manifestBuilder& b) { b.m.Launchers.clear(); }, false},
      {"five launchers",
       [](manifestBuilder& b) {
         b.m.Launchers = test::launcherEntries();
         // push_back of an element of the same vector is allowed by the standard library, which
         // copies the value correctly even when the vector has to grow.
         b.m.Launchers.push_back(b.m.Launchers[0]);
       },
       false},
      {"episode2", [](manifestBuilder& b) { b.m.Episode = "episode2"; }, false},
      {"World orvane", [](manifestBuilder& b) { b.m.World = "orvane"; }, false},
      {"blocks as an empty object", [](manifestBuilder& b) { b.m.Blocks.emplace(); }, false},
      {"whole game, no launchers",
       [](manifestBuilder& b) {
         b.m.Files = test::requiredFiles();
         // Having no launchers is fine here because the files are a whole game; the same edit on
         // the baseline without files is refused above.
         b.m.Launchers.clear();
       },
       true},
      {"files without the game", [](manifestBuilder& b) { b.m.Files = {test::sizedEntry("a.txt", 1)}; }, false},
      {"empty notice", [](manifestBuilder& b) { b.m.Notice.clear(); }, true},
      {"file of 4 GiB, no block lists",
       [](manifestBuilder& b) {
         b.m.Files = test::requiredFiles();
         // Under the player rules this entry would need 256 block digests. Local manifests go
         // without them, but the size limit of 4 GiB stays.
         b.m.Files.push_back(test::sizedEntry("big", 4 * kGiB));
       },
       true},
      {"file of 4 GiB + 1",
       [](manifestBuilder& b) {
         b.m.Files = test::requiredFiles();
         b.m.Files.push_back(test::sizedEntry("big", 4 * kGiB + 1));
       },
       false},
  };
  for (const ruleCase& c : cases) expectChannel(c, false);
}

TEST(VerifyChannel, FileCountLimit) {
  for (std::size_t count : {100'000u, 100'001u}) {
    manifestBuilder b = manifestBuilder::local();
    b.m.Files = test::requiredFiles();
    // Fills up from the 26 required files to exactly `count` entries: 99,974 more for 100,000 and
    // 99,975 for 100,001. The index keeps the paths distinct, and one byte each keeps the total
    // far below the size limit, so the count alone decides.
    for (std::size_t i = b.m.Files.size(); i < count; ++i) b.m.Files.push_back(test::sizedEntry("f/" + std::to_string(i), 1));
    EXPECT_EQ(channel(b.sign(feedKey()), false).has_value(), count == 100'000u) << count;
  }
}

// Reading rules on signed documents: the signature is good, the JSON decides.
TEST(VerifyChannel, StrictReading) {
  // The lambdas below capture this document by reference and change copies of it, so a case never
  // sees another's edits. Where a member appears twice its last value counts: a "draft" put before
  // the built-in "ready" passes, one put after it fails.
  const json base = manifestBuilder::player().toJson();
  struct {
    const char* name;
    std::function<std::string()> body;
    // The two results differ where a case touches something the bootstrap record does not hold.
    // Unknown members and a wrong type for Files or Notice fail the channel check, which reads
    // them strictly, but are passed over by bootstrap. A bad Release or broken JSON fails both.
    bool channelOk;
    bool bootstrapOk;
  } cases[] = {
      {"as built", [&] { return base.dump(); }, true, true},
      {"extra member", [&] { json j = base; j["Extra"] = 1; return j.dump(); }, false, true},
      {"extra member in an entry", [&] { json j = base; j["Files"][0]["Mode"] = "0644"; return j.dump(); }, false, true},
      {"extra member in a launcher", [&] { json j = base; j["launchers"][0]["Mode"] = 1; return j.dump(); }, false, true},
      {"member names in other case",
       [&] {
         std::string s = base.dump();
         // The quotes are part of the search text, so just whole strings match. The first pair
         // spells out its type because the list's element type is deduced from it; the bare braces
         // after it then convert.
         for (auto [from, to] : {std::pair{"\"Schema\"", "\"schema\""}, {"\"files_base\"", "\"FILES_BASE\""},
                                 {"\"launchers\"", "\"Launchers\""}, {"\"Path\"", "\"path\""}}) {
           // Old and new names have the same length and differ in case, so the replacement shifts
           // nothing, and the search moves on past it instead of finding it again.
           for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
         }
         return s;
       },
       true, true},
      {"later State stands (ready)", [&] { return "{\"State\":\"draft\"," + base.dump().substr(1); }, true, true},
      {"later State stands (draft)", [&] { return base.dump().substr(0, base.dump().size() - 1) + ",\"State\":\"draft\"}"; }, false, false},
      {"two objects", [&] { return base.dump() + base.dump(); }, false, false},
      {"trailing text", [&] { return base.dump() + " x"; }, false, false},
      {"trailing white space", [&] { return base.dump() + " \r\n\t"; }, true, true},
      {"Release as a fraction", [&] { std::string s = base.dump(); s.replace(s.find("\"Release\":25"), 12, "\"Release\":25.0"); return s; }, false, false},
      {"Release as text", [&] { json j = base; j["Release"] = "25"; return j.dump(); }, false, false},
      {"blocks null", [&] { json j = base; j["blocks"] = nullptr; return j.dump(); }, true, true},
      {"Files of the wrong type", [&] { json j = base; j["Files"] = "none"; return j.dump(); }, false, true},
      {"Notice of the wrong type", [&] { json j = base; j["Notice"] = 5; return j.dump(); }, false, true},
      {"not an object", [&] { return std::string("[1]"); }, false, false},
  };
  for (const auto& c : cases) {
    // One signed text goes through both checks. The player baseline can serve for both because its
    // Release, 25, meets the channel minimum of 20 and the bootstrap minimum of 25, and it has all
    // four launchers.
    const test::signedManifest s = manifestBuilder::signBody(feedKey(), c.body());
    EXPECT_EQ(channel(s, true).has_value(), c.channelOk) << c.name;
    EXPECT_EQ(bootstrap(s).has_value(), c.bootstrapOk) << c.name;
  }
  // Local rules: "blocks": null is absent and passes; {} fails (in the local table).
  json local = manifestBuilder::local().toJson();
  local["blocks"] = nullptr;
  EXPECT_TRUE(channel(signJson(local), false).has_value());
}

TEST(VerifyChannel, Signatures) {
  // Both modes tried below accept this manifest as it stands, as "as built" shows above, so a
  // refusal comes from the one part a case replaces.
  const test::signedManifest good = manifestBuilder::player().sign(feedKey());
  const std::string key = feedKey().publicKey();
  const test::ed25519Signer other = test::ed25519Signer::generate();
  std::string tampered = good.body;
  tampered[tampered.find("ready")] = 'R';  // still valid JSON, still read the same way but for State
  struct {
    const char* name;
    // These are std::string and not char pointers, so appending '\0' really adds a byte and gives
    // a signature of 65 bytes or a key of 33. In "body extended" the added space would be harmless
    // to the JSON reader, which accepts trailing white space; the signature must fail because it
    // covers the exact bytes.
    std::string key, body, signature;
  } cases[] = {
      {"signature of 63 bytes", key, good.body, good.signature.substr(0, 63)},
      {"signature of 65 bytes", key, good.body, good.signature + '\0'},
      {"empty signature", key, good.body, ""},
      {"another key's signature", key, good.body, other.sign(good.body)},
      {"another key", other.publicKey(), good.body, good.signature},
      {"key of 31 bytes", key.substr(0, 31), good.body, good.signature},
      {"key of 33 bytes", key + '\0', good.body, good.signature},
      {"body changed", key, tampered, good.signature},
      {"body extended", key, good.body + " ", good.signature},
  };
  for (const auto& c : cases) {
    for (bool player : {true, false}) {
      Result<release> r = verifyChannel(c.key, c.body, c.signature, player);
      // Must stop the test and not just record a failure, since the next line reads error(), which
      // is valid only without a value.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), errVerify) << c.name;
    }
    Result<release> r = verifyBootstrap(c.key, c.body, c.signature);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), errVerify) << c.name;
  }
  // A bad signature over something that is not JSON at all is refused the same way.
  EXPECT_EQ(verifyChannel(key, "not json", good.signature, true).error(), errVerify);
}

TEST(VerifyChannel, ReturnsTheRelease) {
  manifestBuilder b = manifestBuilder::player(31);
  b.m.Notice = "hello";
  // Two full blocks and 5 bytes, 33,554,437 in all, so the list compared at the end holds three
  // digests.
  b.largeFile("big/file.bin", kBlockSize * 2 + 5);
  const test::signedManifest s = b.sign(feedKey());
  Result<release> r = channel(s, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, s.body);
  EXPECT_EQ(r->signature, s.signature);
  // The digest is taken over the signed text byte for byte, not over the parsed fields. Comparing
  // it as text makes a mismatch readable.
  EXPECT_EQ(digestText(r->digest), digestText(sha256Of(s.body)));
  EXPECT_EQ(r->Release, 31u);
  EXPECT_EQ(r->FilesBase, "releases/31/files/");
  EXPECT_EQ(r->Episode, "episode1");
  EXPECT_EQ(r->Notice, "hello");
  // Guards the back() calls that follow, which are undefined on an empty vector, and shows that no
  // entry was dropped. The large file was added last and must still be last.
  ASSERT_EQ(r->Files.size(), b.m.Files.size());
  EXPECT_EQ(r->Files.back().Path, "big/file.bin");
  EXPECT_EQ(r->Files.back().Bytes, kBlockSize * 2 + 5);
  EXPECT_EQ(r->Files.back().SHA256, b.m.Files.back().SHA256);
  ASSERT_EQ(r->Launchers.size(), 4u);
  EXPECT_TRUE(r->Launchers[2].Executable);
  // Blocks is optional and the next line dereferences it, so the test has to end here if the lists
  // were lost.
  ASSERT_TRUE(r->Blocks.has_value());
  EXPECT_EQ(r->Blocks->at("big/file.bin"), b.m.Blocks->at("big/file.bin"));
}

// ---- verifyBootstrap ----

TEST(VerifyBootstrap, Rules) {
  // The lowest Release is 25 here, against 20 for the player channel. FilesBase, World, State and
  // the launcher rules are held as strictly as there.
  const ruleCase cases[] = {
      {"baseline", [](manifestBuilder&) {}, true},
      {"Release 24", [](manifestBuilder& b) { b.release(24); }, false},
      {"Release 25", [](manifestBuilder& b) { b.release(25); }, true},
      {"Release 999999999", [](manifestBuilder& b) { b.release(999'999'999); }, true},
      {"Release 1000000000", [](manifestBuilder& b) { b.release(1'000'000'000); }, false},
      {"FilesBase with a leading zero", [](manifestBuilder& b) { b.m.FilesBase = "releases/025/files/"; }, false},
      {"FilesBase without its final /", [](manifestBuilder& b) { b.m.FilesBase = "releases/25/files"; }, false},
      {"Schema 0", [](manifestBuilder& b) { b.m.Schema = 0; }, false},
      {"World Orvane", [](manifestBuilder& b) { b.m.World = "Orvane"; }, false},
      {"State Ready", [](manifestBuilder& b) { b.m.State = "Ready"; }, false},
      {"three launchers", [](manifestBuilder& b) { b.m.Launchers.pop_back(); }, false},
      {"launcher too large", [](manifestBuilder& b) { b.m.Launchers[2].Bytes = 33'554'433; }, false},
      {"launcher twice", [](manifestBuilder& b) { b.m.Launchers[3] = b.m.Launchers[2]; }, false},
      // Not part of the bootstrap record: not checked.
      {"no files, odd episode, empty notice",
       [](manifestBuilder& b) {
         // The player channel refuses an empty file list, such an episode and an empty notice.
         // Here the three together must change nothing.
         b.m.Files.clear();
         b.m.Episode = "none";
         b.m.Notice.clear();
       },
       true},
      {"a launcher shares a payload name",
       [](manifestBuilder& b) { b.m.Files.push_back(test::sizedEntry("Orvane-Core-windows-386.exe", 1)); },
       true},
  };
  for (const ruleCase& c : cases) {
    manifestBuilder b = manifestBuilder::bootstrap();
    c.edit(b);
    Result<release> r = bootstrap(b.sign(feedKey()));
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), errVerify) << c.name;
    }
  }
}

TEST(VerifyBootstrap, ReturnsOnlyTheReducedRecord) {
  json j = manifestBuilder::bootstrap(40).toJson();
  j["Notice"] = "text";
  // The braces build the object {"x": ["y"]}: a list for a path not in Files, with a text that is
  // no digest. The channel rules would refuse it, so acceptance shows that bootstrap does not look
  // at it.
  j["blocks"] = {{"x", {"y"}}};
  j["Unknown"] = {{"deep", {1, 2, 3}}};
  // The list is saved as text before it is erased, then put back under a name in capitals. This
  // checks that the bootstrap reader, too, finds a member whose name differs in case.
  const std::string launchers = j["launchers"].dump();
  j.erase("launchers");
  std::string body = j.dump();
  // Position 1 is just after the opening brace. The trailing comma is valid JSON because other
  // members follow.
  body.insert(1, "\"LAUNCHERS\":" + launchers + ",");
  const test::signedManifest s = manifestBuilder::signBody(feedKey(), body);
  Result<release> r = bootstrap(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Schema, 1);
  EXPECT_EQ(r->World, "orvane");
  EXPECT_EQ(r->State, "ready");
  EXPECT_EQ(r->Release, 40u);
  EXPECT_EQ(r->FilesBase, "releases/40/files/");
  // Keeps the index on the next line within the list.
  ASSERT_EQ(r->Launchers.size(), 4u);
  EXPECT_EQ(r->Launchers[2].Path, launcherName());
  // The body does contain a Notice and blocks, so these empty fields show that they were left out
  // of the record and not merely missing from the input.
  EXPECT_TRUE(r->Episode.empty());
  EXPECT_TRUE(r->Files.empty());
  EXPECT_TRUE(r->Notice.empty());
  EXPECT_FALSE(r->Blocks.has_value());
  // The reduction applies to the parsed fields alone. The body keeps the whole signed text, unread
  // members included, so the signature and the digest still match it.
  EXPECT_EQ(r->body, s.body);
  EXPECT_EQ(r->signature, s.signature);
  EXPECT_EQ(r->digest, sha256Of(s.body));
}

}  // namespace
}  // namespace orvane
