// A hostile feed, whatever it sends: each case names an attack on what the feed serves
// or on the connection to it, the message the player must get, and shows that the
// managed data is left as it was. Only a staging folder and the block store may grow,
// and only with content the attacked release itself lists.
//
// The shipped program (its end-to-end build, check mode, so that the message arrives on
// standard error) meets every attack that reaches it: the start-up sequence reads a
// bootstrap release, which has no files and no block lists. The attacks on those (path
// tricks in Files, lies in block lists and block objects) go to the installation engine
// on a player-channel feed, where they are read. Both run on both targets, where the
// HTTP clients differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/crypto.h"
#include "platform/pem.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/bootstrap_feed.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/feed_server.h"
#include "tests/support/fs.h"
#include "tests/support/manifest_builder.h"
#include "tests/support/published_feed.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;
using test::listenerKind;

// ---- the tree of a folder, and what may have grown in it ----

// Relative "/" path -> "folder", or "file <sha256>" (on POSIX with the permission bits).
using tree = test::folderTree;

std::string digestOf(std::string_view bytes) { return digestText(sha256Of(bytes)); }

tree treeOf(const std::string& top) {
  return test::snapshot(top, [](const std::string& bytes) { return "file " + digestOf(bytes); });
}

// What a staging folder may hold: path inside it -> SHA-256 text of its only content.
using staged = std::map<std::string, std::string>;

// `after` is `before` with at most a staging folder and the block store added under
// `managed` (a prefix of the tree's paths, "" or ending in "/"): a staged file only with
// the content the release lists for it, a stored block only under its own digest.
void expectOnlyVerifiedGrowth(const tree& before, const tree& after, const std::string& managed, const staged& allowed) {
  for (const auto& [path, value] : before) {
    const auto found = after.find(path);
    EXPECT_TRUE(found != after.end() && found->second == value) << path << " changed or went";
  }
  for (const auto& [path, value] : after) {
    if (before.contains(path)) continue;
    const std::string rel = path.starts_with(managed) ? path.substr(managed.size()) : "";
    const std::size_t cut = rel.find('/');
    const std::string top = rel.substr(0, cut), inside = cut == std::string::npos ? "" : rel.substr(cut + 1);
    if (top.starts_with(kStagingPrefix) && top.size() == kStagingPrefix.size() + 64) {
      if (value.starts_with("folder")) continue;
      const auto listed = allowed.find(inside);
      EXPECT_TRUE(listed != allowed.end() && value.starts_with("file " + listed->second))
          << path << " is staged without the content its release lists";
    } else if (top == kBlockStore) {
      EXPECT_TRUE(value.starts_with("folder") || value.starts_with("file " + inside))
          << path << " is stored under another digest";
    } else {
      ADD_FAILURE() << path << " appeared";
    }
  }
}

std::string messageOf(const Error& err) { return playerError(err) + "\n"; }
std::string messageOf(const Error* err) { return (err ? playerError(*err) : std::string(kFallbackText)) + "\n"; }

// ---- the program against a hostile feed at its built-in origin ----

constexpr int kPort = ORVANE_E2E_PORT;
constexpr std::uint32_t kInstalled = 26;

class HostileFeed;

struct attack {
  const char* name;
  listenerKind listener;             // how the built-in origin answers
  void (*serve)(HostileFeed& t);     // what it serves
  const Error* expected;             // null: an error of no catalogue value, the fallback text
};

void PrintTo(const attack& a, std::ostream* os) { *os << a.name; }

class HostileFeed : public ::testing::TestWithParam<attack> {
 public:
  test::tempDir dir;
  std::string appData = dir.file("App Data");
  std::string data = joinPath(appData, "Orvane Vask");
  std::optional<test::feedServer> server;
  std::optional<test::feedServer> other;  // a second feed, where one is needed
  test::ed25519Signer key = test::ed25519Signer::fromSeed(hexDecode(ORVANE_E2E_SEED).value());
  // The stand-in core launcher; its report file shows whether it was started.
  std::string core = test::readFile(test::helperPath("echo_child"));

  void listen(listenerKind kind) {
    server.reset();
    server.emplace(kind, kPort);
    ASSERT_TRUE(server->ok());
  }

  test::outcome check() { return test::runAsPlayer(dir.path(), appData, {"--check"}); }

  test::servedRelease make(std::uint32_t n, const std::string& launcher,
                           const std::function<void(manifest&)>& edit = {}) {
    return test::bootstrapRelease(key, n, launcher, edit);
  }
  // The release an attack wraps: genuine, newer than the installed one, so that a
  // client that let the attack through would install it.
  test::servedRelease next() { return make(kInstalled + 1, core + "release 27"); }
  void serve(const test::servedRelease& r) { test::serveRelease(*server, r); }
  // `next` served with `response` fields added to its manifest's answer.
  void serveNextManifestWith(const nlohmann::json& response) {
    const test::servedRelease r = next();
    serve(r);
    nlohmann::json answer = {{"bodyBase64", test::base64(r.body)}};
    answer.update(response);
    server->script("/release.json", answer);
  }
  // `next` with its core launcher answered by `response` instead.
  void serveNextLauncherWith(const nlohmann::json& response) {
    const test::servedRelease r = next();
    serve(r);
    server->script("/releases/27/files/" + launcherName(), response);
  }
  // `next` with its windows-386 launcher entry renamed.
  void serveNextLauncherNamed(const std::string& path) {
    serve(make(kInstalled + 1, core, [&](manifest& m) {
      for (entry& e : m.Launchers) {
        if (e.Path == launcherName()) e.Path = path;
      }
    }));
  }

  // Release 26 installed by the program itself, once; each case starts from a copy.
  // (Copies go to folders that do not exist yet: the Windows runtime's copy refuses to
  // merge into an existing one.)
  static std::string installedTemplate(HostileFeed& t) {
    static test::tempDir folder;
    static const std::string copy = folder.file("installed");
    static bool made = false;
    if (!made) {
      made = true;
      t.listen(listenerKind::trusted);
      t.serve(t.make(kInstalled, t.core));
      const test::outcome o = t.check();
      EXPECT_EQ(o.status, 0u) << o.err;
      EXPECT_TRUE(o.launched);
      fs::copy(test::fsPath(t.appData), test::fsPath(copy), fs::copy_options::recursive);
      fs::remove_all(test::fsPath(t.appData));
    }
    return copy;
  }
};

const std::string kLauncher = "Orvane-Core-windows-386.exe";

// Every case is refused with one of three messages.
const attack kAttacks[] = {
    // Releases that are genuine, signed, and still wrong.
    {"RollbackToAnOlderRelease", listenerKind::trusted, [](HostileFeed& t) { t.serve(t.make(25, t.core)); },
     &errNewVersion},
    {"SameReleaseNumberAnotherManifest", listenerKind::trusted,
     [](HostileFeed& t) { t.serve(t.make(kInstalled, t.core + "another 26")); }, &errVerify},
    {"SignatureOfAnotherRelease", listenerKind::trusted,
     [](HostileFeed& t) {
       const test::servedRelease old = t.make(kInstalled, t.core);
       t.serve(t.next());
       t.server->script("/releases/27/release.sig", {{"bodyBase64", test::base64(old.signature)}});
     },
     &errVerify},
    {"ManifestSignedByAnotherKey", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serve(test::bootstrapRelease(test::ed25519Signer::generate(), kInstalled + 1, t.core + "release 27"));
     },
     &errVerify},

    // The manifest's body.
    {"ManifestCutShort", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"cutAfter", 100}}); },
     &errVerify},
    // The rest would complete the signed body: a client reading past the declared
    // length would accept it.
    {"ManifestLongerThanDeclared", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextManifestWith({{"length", static_cast<int>(t.next().body.size()) - 10}}); },
     &errVerify},
    {"EndlessManifestWithoutLength", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextManifestWith({{"endless", true}}); }, &errVerify},
    {"ManifestLengthAboveTheLimit", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextManifestWith({{"length", 16'777'217}}); }, &errVerify},
    // One byte a second: the bound on fetching the release (25 s) ends it.
    {"ManifestAByteASecond", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"trickle", 1.0}}); },
     &errVerify},

    // Answers the client must not take.
    {"RedirectToAValidFeed", listenerKind::trusted,
     [](HostileFeed& t) {
       // The valid feed is this one's own release 27 at another listener; it is never asked.
       t.other.emplace(listenerKind::trusted);
       test::serveRelease(*t.other, t.next());
       t.server->script("/release.json",
                        {{"status", 302}, {"headers", {{"Location", t.other->origin() + "/release.json"}}}});
     },
     &errOffline},
    // Compressed, the signed body: a client that decoded it would accept it.
    {"GzipManifest", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"encode", "gzip"}}); },
     &errVerify},
    {"DeflateManifest", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"encode", "deflate"}}); },
     &errVerify},
    {"BrotliManifest", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"encode", "br"}}); },
     &errVerify},
    {"PartialContent206", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serveNextManifestWith({{"status", 206}, {"headers", {{"Content-Range", "bytes 0-99/*"}}}});
     },
     &errVerify},
    {"NotModified304", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextManifestWith({{"status", 304}, {"bodyBase64", ""}}); }, &errVerify},
    {"NotFound404", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"status", 404}}); },
     &errVerify},
    {"ServerError500", listenerKind::trusted, [](HostileFeed& t) { t.serveNextManifestWith({{"status", 500}}); },
     &errVerify},
    {"LauncherGzip", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serveNextLauncherWith({{"bodyBase64", test::base64(t.next().launcher)}, {"encode", "gzip"}});
     },
     &errVerify},
    {"LauncherRedirect", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serveNextLauncherWith({{"status", 307}, {"headers", {{"Location", t.server->origin() + "/elsewhere"}}}});
     },
     &errOffline},

    // Path tricks in what the bootstrap record holds: the files base and the launcher
    // entries, whose names are one of four exactly. The whole list of path tricks goes
    // to the engine below, in the Files of a player-channel release.
    {"DotDotInTheFilesBase", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serve(t.make(kInstalled + 1, t.core, [](manifest& m) { m.FilesBase = "releases/27/files/../../../"; }));
     },
     &errVerify},
    {"LauncherPathDotDot", listenerKind::trusted, [](HostileFeed& t) { t.serveNextLauncherNamed("../" + kLauncher); },
     &errVerify},
    {"LauncherPathBackslash", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextLauncherNamed("x\\..\\" + kLauncher); }, &errVerify},
    {"LauncherEntriesEqualButForCase", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serve(t.make(kInstalled + 1, t.core, [](manifest& m) {
         for (entry& e : m.Launchers) {
           if (e.Path == "Orvane-Core-darwin-arm64") e = test::sizedEntry("orvane-core-windows-386.exe", 1024, true);
         }
       }));
     },
     &errVerify},

    // Lies about the one payload file.
    {"LauncherWithAnotherDigest", listenerKind::trusted,
     [](HostileFeed& t) {
       std::string other = t.next().launcher;
       other[other.size() / 2] ^= 1;
       t.serveNextLauncherWith({{"bodyBase64", test::base64(other)}});
     },
     &errVerify},
    {"LauncherLongerThanListed", listenerKind::trusted,
     [](HostileFeed& t) { t.serveNextLauncherWith({{"bodyBase64", test::base64(t.next().launcher + "tail")}}); },
     &errVerify},
    // A read error while a payload file is copied is passed up as it came: it is no
    // verification failure, and the player is asked to start again.
    {"LauncherCutShort", listenerKind::trusted,
     [](HostileFeed& t) {
       t.serveNextLauncherWith({{"bodyBase64", test::base64(t.next().launcher)}, {"cutAfter", 1000}});
     },
     nullptr},

    // The connection itself, to a listener that serves release 27 genuinely.
    {"CertificateForAnotherName", listenerKind::otherHost, [](HostileFeed& t) { t.serve(t.next()); }, &errOffline},
    {"ExpiredCertificate", listenerKind::expired, [](HostileFeed& t) { t.serve(t.next()); }, &errOffline},
    {"CertificateFromAnUntrustedCA", listenerKind::untrusted, [](HostileFeed& t) { t.serve(t.next()); }, &errOffline},
    {"PlainHttpAtTheOrigin", listenerKind::plain, [](HostileFeed& t) { t.serve(t.next()); }, &errOffline},
};

TEST_P(HostileFeed, RefusedWithItsMessageAndNothingChanged) {
  const attack& a = GetParam();
  const std::string installed = installedTemplate(*this);
  ASSERT_FALSE(HasFailure());
  fs::copy(test::fsPath(installed), test::fsPath(appData), fs::copy_options::recursive);
  listen(a.listener);
  a.serve(*this);
  const tree before = treeOf(data);
  const std::size_t asked = server->requests().size();

  const test::outcome o = check();
  EXPECT_EQ(o.status, 1u);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, messageOf(a.expected));
  EXPECT_FALSE(o.launched);
  // What release 27 lists may have been staged; nothing else.
  const test::servedRelease r = next();
  expectOnlyVerifiedGrowth(before, treeOf(data), "managed-windows-386/",
                           {{kLauncher, digestOf(r.launcher)},
                            {".launcher/installed.json", digestOf(r.body)},
                            {".launcher/release.sig", digestOf(r.signature)}});
  // The TLS cases are refused before a request is read; a redirect is not followed.
  if (a.listener != listenerKind::trusted) {
    EXPECT_EQ(server->requests().size(), asked);
  }
  if (other) {
    EXPECT_EQ(other->requests().size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, HostileFeed, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the engine against what only a player-channel release holds ----

struct engineAttack {
  const char* name;
  // Publishes release 31 on the feed, its lie included.
  void (*publish)(test::publishedFeed& pf);
  // Refused by the release's rules, before any of its files is fetched.
  bool beforeAnyFile = true;
};

void PrintTo(const engineAttack& a, std::ostream* os) { *os << a.name; }

constexpr const char* kLarge = "data/large.grf";
std::string largeContent() { return test::repeated("large a", 256) + test::repeated("large b", 1); }
std::string secondBlock() { return test::repeated("large b", 1); }

// Release 31 as published, then `edit`ed and signed again.
void republish(test::publishedFeed& pf, const std::function<void(manifest&)>& edit) {
  test::manifestBuilder b;
  b.m = pf.last;
  edit(b.m);
  const test::signedManifest s = b.sign(pf.key);
  pf.server.script("/release.json", {{"bodyBase64", test::base64(s.body)}});
  pf.server.script("/releases/31/release.sig", {{"bodyBase64", test::base64(s.signature)}});
  pf.last = b.m;
}

void withPath(test::publishedFeed& pf, const std::string& path) {
  pf.publish(31);
  republish(pf, [&](manifest& m) { m.Files.push_back(test::fileEntry(path, "planted")); });
}

const engineAttack kEngineAttacks[] = {
    {"FilePathDotDot", [](test::publishedFeed& pf) { withPath(pf, "data/../../planted.dll"); }},
    {"FilePathAbsolute", [](test::publishedFeed& pf) { withPath(pf, "/etc/planted"); }},
    {"FilePathBackslash", [](test::publishedFeed& pf) { withPath(pf, "data\\..\\..\\planted.dll"); }},
    {"FilePathDriveLetter", [](test::publishedFeed& pf) { withPath(pf, "C:/Windows/planted.dll"); }},
    {"FilePathDriveRelative", [](test::publishedFeed& pf) { withPath(pf, "C:planted.dll"); }},
    {"FilePathNul", [](test::publishedFeed& pf) { withPath(pf, std::string("planted.dll\0.txt", 16)); }},
    {"FilePathDeviceName", [](test::publishedFeed& pf) { withPath(pf, "data/aux.grf"); }},
    {"FilePathTrailingDot", [](test::publishedFeed& pf) { withPath(pf, "Velmor.exe."); }},
    {"FilePathInsideDotLauncher", [](test::publishedFeed& pf) { withPath(pf, ".launcher/installed.json"); }},
    {"FilePathOverLong", [](test::publishedFeed& pf) { withPath(pf, std::string(120, 'a') + "/" + std::string(120, 'b')); }},
    {"FilesEqualButForCase", [](test::publishedFeed& pf) { withPath(pf, "DATA.GRF"); }},
    {"FileAndFolderEqualButForCase", [](test::publishedFeed& pf) { withPath(pf, "Data/orvane_local.xml/x"); }},
    // A block object whose bytes are not the digest it is fetched by.
    {"BlockObjectWithTheWrongDigest",
     [](test::publishedFeed& pf) {
       pf.publish(31, {}, {{kLarge, largeContent()}});
       pf.server.script("/objects/" + digestOf(secondBlock()) + ".bin",
                        {{"bodyBase64", test::base64(test::repeated("large c", 1))}});
     },
     false},
    {"BlockObjectOfTheWrongSize",
     [](test::publishedFeed& pf) {
       pf.publish(31, {}, {{kLarge, largeContent()}});
       pf.server.script("/objects/" + digestOf(secondBlock()) + ".bin", {{"bodyBase64", test::base64(secondBlock() + "x")}});
     },
     false},
    {"BlockListOfTheWrongLength",
     [](test::publishedFeed& pf) {
       pf.publish(31, {}, {{kLarge, largeContent()}});
       republish(pf, [](manifest& m) { (*m.Blocks)[kLarge].pop_back(); });
     }},
    {"PayloadFileWithAnotherDigest",
     [](test::publishedFeed& pf) {
       // New content in 31, so that it is downloaded rather than copied from 30.
       pf.publish(31, {{"data.grf", "content of data.grf in 31"}});
       pf.server.script("/releases/31/files/data.grf", {{"bodyBase64", test::base64("other content of data.grf in 31")}});
     },
     false},
};

class HostileChannelFeed : public ::testing::TestWithParam<engineAttack> {};

TEST_P(HostileChannelFeed, RefusedWithTheVerifyMessageAndNothingChanged) {
  test::publishedFeed pf;
  ASSERT_TRUE(pf.server.ok());
  test::tempDir managed;
  const feed f = pf.client();
  const auto run = [&]() -> Error {
    auto i = test::engineOn(managed.path(), f);
    auto needed = i->changed();
    if (!needed) return needed.error();
    return *needed ? i->patch() : Error();
  };
  pf.publish(30);
  ASSERT_FALSE(run());
  GetParam().publish(pf);
  const tree before = treeOf(managed.path());
  const std::size_t fetched = test::payloadRequests(pf.server).size();

  const Error err = run();
  ASSERT_TRUE(err);
  EXPECT_EQ(messageOf(err), messageOf(errVerify));
  staged allowed;
  for (const entry& e : pf.last.Files) {
    if (pf.contents.contains(e.Path)) allowed[e.Path] = digestOf(pf.contents[e.Path]);
  }
  for (const entry& e : pf.last.Launchers) allowed[e.Path] = digestOf(pf.contents[e.Path]);
  expectOnlyVerifiedGrowth(before, treeOf(managed.path()), "", allowed);
  if (GetParam().beforeAnyFile) {
    EXPECT_EQ(test::payloadRequests(pf.server).size(), fetched);
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, HostileChannelFeed, ::testing::ValuesIn(kEngineAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane
