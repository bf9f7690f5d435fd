// The shipped program end to end. It is built with the tests' own feed origin and key
// and run as a player runs it: a real process, the local HTTPS feed at the built-in
// origin, a data folder given through LocalAppData (under Wine this process is the
// Windows parent that sets it and reads all 32 bits of the exit status). Each case reads
// what the program left: its exit status, its standard streams, what the feed was asked
// for, the managed folder, and what the stand-in core launcher saw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/player.h"
#include "launcher/player_starter.h"
#include "platform/pem.h"
#include "platform/root.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/bootstrap_feed.h"
#include "tests/support/ed25519_signer.h"
#include "tests/support/feed_server.h"
#include "tests/support/fs.h"
#include "tests/support/process.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/text.h"
#endif

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

using test::kProgram;
using test::programPath;
using test::outcome;
using test::snapshot;
constexpr int kPort = ORVANE_E2E_PORT;
const std::string kBase = ORVANE_E2E_BASE;
const std::string kLauncher = "Orvane-Core-windows-386.exe";

std::vector<std::string> folderNames(const std::string& top) {
  std::vector<std::string> names;
  for (const auto& [path, value] : snapshot(top)) {
    if (path.find('/') == std::string::npos) names.push_back(path);
  }
  return names;
}

// A held named object in another process, let go when this ends.
struct heldObject {
  test::runningProgram holder;
};
std::optional<heldObject> holdObject(const std::string& mode, const std::string& name) {
  auto started = test::runningProgram::start(test::helperPath("slot_holder"), {mode, name});
  if (!started) {
    ADD_FAILURE() << "slot_holder did not start";
    return std::nullopt;
  }
  const std::string said = started->readLine();
  if (said != "held") {
    ADD_FAILURE() << "slot_holder " << mode << " " << name << " said " << said;
    return std::nullopt;
  }
  return heldObject{std::move(*started)};
}

using release = test::servedRelease;

class Program : public ::testing::Test {
 public:
  void SetUp() override { openFeed(); }

  // The feed at the built-in origin, with no release yet.
  void openFeed() {
    server.emplace(test::listenerKind::trusted, kPort);
    ASSERT_TRUE(server->ok());
  }
  // Nothing listens at the built-in origin any more.
  void closeFeed() {
    server.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (test::feedServer::line::connect(kPort) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  release make(std::uint32_t n, const std::string& launcher, const std::function<void(manifest&)>& edit = {}) {
    return test::bootstrapRelease(key, n, launcher, edit);
  }
  void serve(const release& r) { test::serveRelease(*server, r); }
  release publish(std::uint32_t n, const std::string& launcher) {
    release r = make(n, launcher);
    serve(r);
    return r;
  }

  // The paths the feed has been asked for since request number `from`.
  std::vector<std::string> asked(std::size_t from = 0) {
    std::vector<std::string> paths;
    if (!server) return paths;
    const auto all = server->requests();
    for (std::size_t i = from; i < all.size(); ++i) paths.push_back(all[i].value("path", ""));
    return paths;
  }
  std::size_t requestCount() { return server ? server->requests().size() : 0; }

  // Runs the program with `args`; the core launcher, if it runs, ends with `status`.
  outcome start(const std::vector<std::string>& args, const std::string& status = "0") {
    return test::runAsPlayer(dir.path(), appData, args, status);
  }
  outcome check() { return start({"--check"}); }

  // Installs `r`, the feed's current release, with a first start and gives the release
  // folder's name.
  std::string install(const release& r) {
    const outcome o = check();
    EXPECT_EQ(o.status, 0u) << o.err;
    EXPECT_EQ(o.args.size() == 3 ? o.args[1] : "", r.digest);
    const std::vector<std::string> names = folderNames(managed);
    return names.empty() ? std::string() : names.back();
  }
  std::string folder(const std::string& name) const { return joinPath(managed, name); }

  static std::string failure(const Error& err) { return playerError(err) + "\n"; }

  test::tempDir dir;
  // A profile folder with a blank and Thai letters in its name, as user names give.
  std::string appData = dir.file("App Data \xe0\xb8\x97\xe0\xb8\x94\xe0\xb8\xaa\xe0\xb8\xad\xe0\xb8\x9a");
  std::string data = joinPath(appData, "Orvane Vask");
  std::string managed = joinPath(data, "managed-windows-386");
  std::optional<test::feedServer> server;
  test::ed25519Signer key = test::ed25519Signer::fromSeed(hexDecode(ORVANE_E2E_SEED).value());
  // The stand-in core launcher: records what it was given, ends with ORVANE_TEST_STATUS.
  std::string core = test::readFile(test::helperPath("echo_child"));
};

// ---- installing and starting ----

TEST_F(Program, FirstStartInstallsAndHandsOff) {
  const release r = publish(25, core);
  const outcome o = check();
  ASSERT_EQ(o.status, 0u) << o.err;
  // In check mode the core launcher shares the program's output and error.
  EXPECT_EQ(o.out, "child-out\n");
  EXPECT_EQ(o.err, "child-err\n");
  ASSERT_TRUE(o.launched);
  EXPECT_EQ(o.args, (std::vector<std::string>{"--check", r.digest, std::to_string(core.size())}));
  EXPECT_EQ(o.stdinState, "eof");
  EXPECT_EQ(o.inherited, "passed on");
#ifndef _WIN32
  // Its three streams and nothing else: no connection to the feed, no folder of ours.
  EXPECT_EQ(o.fds, "0 1 2");
#endif
  const std::string files = "/releases/25/";
  EXPECT_EQ(asked(), (std::vector<std::string>{"/release.json", files + "release.sig", files + "files/" + kLauncher,
                                              "/release.json", files + "release.sig"}));

  // One release folder and the selection of it; nothing else.
  const std::vector<std::string> names = folderNames(managed);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "active.json");
  const std::string name = names[1];
  EXPECT_TRUE(std::regex_match(name, std::regex("client-25-[0-9a-f]{16}"))) << name;
  EXPECT_EQ(test::readFile(joinPath(managed, "active.json")),
            R"({"Release":25,"Digest":")" + r.digest + R"(","Folder":")" + name + R"("})");
  EXPECT_EQ(o.cwd, folder(name));
  std::map<std::string, std::string> expected = {
      {kLauncher, core},
      {".launcher", "folder"},
      {".launcher/installed.json", r.body},
      {".launcher/release.sig", r.signature},
  };
#ifndef _WIN32
  for (auto& [path, value] : expected) value += path == ".launcher/installed.json" || path == ".launcher/release.sig"
                                                   ? " mode 384"    // 0600
                                                   : " mode 448";   // 0700
  for (const std::string& f : {appData, data, managed, folder(name)}) {
    EXPECT_EQ(fs::status(test::fsPath(f)).permissions(), fs::perms::owner_all) << f;
  }
  EXPECT_EQ(fs::status(test::fsPath(joinPath(managed, "active.json"))).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  EXPECT_EQ(snapshot(folder(name)), expected);
}

TEST_F(Program, SecondStartFetchesOnlyTheManifest) {
  const release r = publish(25, core);
  const std::string name = install(r);
  const auto before = snapshot(data);
  const std::size_t mark = requestCount();

  const outcome o = check();
  ASSERT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.args, (std::vector<std::string>{"--check", r.digest, "0"}));
  EXPECT_EQ(asked(mark), (std::vector<std::string>{"/release.json", "/releases/25/release.sig"}));
  EXPECT_EQ(o.cwd, folder(name));
  EXPECT_EQ(snapshot(data), before);
}

// Profile folders so long that the staging folder's path is about 280 and 300
// characters: every step of the install works there and nothing stays behind. The core
// launcher's path is then about 256 and 280 characters: the first starts in its release
// folder; Wine starts no program whose path reaches 260 characters (Windows takes its
// short form), and then the start fails with errLaunch, its message, nothing else.
TEST_F(Program, LongDataFolderInstallsAndStarts) {
  const release r = publish(25, core);
  const std::size_t staging = std::string("\\Orvane Vask\\managed-windows-386\\.incoming-").size() + 64;
  for (const std::size_t length : {276u, 300u}) {
    SCOPED_TRACE(length);
    std::string padded = dir.file(std::to_string(length));
    while (padded.size() + 1 + staging < length) {
      const std::size_t room = length - staging - padded.size() - 1;
      padded = joinPath(padded, std::string(std::min<std::size_t>(room, 100), 'p'));
    }
    appData = padded;
    data = joinPath(appData, "Orvane Vask");
    managed = joinPath(data, "managed-windows-386");
    test::makeDirs(appData);

    const outcome o = check();
    const std::vector<std::string> names = folderNames(managed);
    ASSERT_EQ(names.size(), 2u) << "a staging folder or a temporary file stayed";
    EXPECT_EQ(names[0], "active.json");
    // Walked by a root: the C runtime's own listing stops at 260 characters on Windows.
    std::vector<std::string> inFolder;
    auto release = root::open(folder(names[1]));
    ASSERT_TRUE(release);
    EXPECT_FALSE(release->walk(".", [&](const std::string& path, const Result<entryInfo>&) -> Result<walkNext> {
      inFolder.push_back(path);
      return walkNext::enter;
    }));
    EXPECT_EQ(inFolder, (std::vector<std::string>{".", ".launcher", ".launcher/installed.json",
                                                  ".launcher/release.sig", kLauncher}));
    const std::string launcher = joinPath(folder(names[1]), kLauncher);
#ifdef _WIN32
    if (launcher.size() >= 260) {
      EXPECT_EQ(o.status, 1u);
      EXPECT_EQ(o.err, failure(errLaunch));
      continue;
    }
#endif
    ASSERT_EQ(o.status, 0u) << o.err << launcher.size();
    ASSERT_TRUE(o.launched);
    EXPECT_EQ(o.args, (std::vector<std::string>{"--check", r.digest, std::to_string(core.size())}));
    EXPECT_TRUE(fs::equivalent(test::fsPath(o.cwd), test::fsPath(folder(names[1])))) << o.cwd;
  }
}

TEST_F(Program, DesktopModeGivesTheLauncherNoStreams) {
  const release r = publish(25, core);
  install(r);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--desktop"}, {"--check", "x"}}) {
    const outcome o = start(args);
    ASSERT_EQ(o.status, 0u) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.args, (std::vector<std::string>{"--desktop", r.digest, "0"}));
    EXPECT_EQ(o.stdinState, "eof");
  }
}

TEST_F(Program, NewReleaseGoesIntoANewFolder) {
  const release first = publish(25, core);
  const std::string old = install(first);
  const auto oldFiles = snapshot(folder(old));

  // Trailing bytes leave the stand-in runnable and make it another file.
  const release next = publish(26, core + "release 26");
  const std::size_t mark = requestCount();
  const outcome o = check();
  ASSERT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.args, (std::vector<std::string>{"--check", next.digest, std::to_string(next.launcher.size())}));
  EXPECT_EQ(asked(mark).size(), 5u);

  const std::vector<std::string> names = folderNames(managed);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], old);
  EXPECT_TRUE(std::regex_match(names[2], std::regex("client-26-[0-9a-f]{16}"))) << names[2];
  EXPECT_EQ(o.cwd, folder(names[2]));
  EXPECT_EQ(test::readFile(joinPath(folder(names[2]), kLauncher)), next.launcher);
  EXPECT_EQ(snapshot(folder(old)), oldFiles);
}

TEST_F(Program, DamagedLauncherIsRepaired) {
  const release r = publish(25, core);
  const std::string old = install(r);
  std::string damaged = core;
  damaged[damaged.size() / 2] ^= 0x20;
  test::writeFile(joinPath(folder(old), kLauncher), damaged);

  const std::size_t mark = requestCount();
  const outcome o = check();
  ASSERT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.args, (std::vector<std::string>{"--check", r.digest, std::to_string(core.size())}));
  EXPECT_EQ(asked(mark).size(), 5u);
  const std::vector<std::string> names = folderNames(managed);
  ASSERT_EQ(names.size(), 3u);
  const std::string fresh = names[1] == old ? names[2] : names[1];
  EXPECT_EQ(o.cwd, folder(fresh));
  EXPECT_EQ(test::readFile(joinPath(folder(fresh), kLauncher)), core);
  // The damaged folder is left as it was.
  EXPECT_EQ(test::readFile(joinPath(folder(old), kLauncher)), damaged);
}

TEST_F(Program, OneSlotTakenStartsWithTheOther) {
  const release r = publish(25, core);
  install(r);
  const auto slot = holdObject("event", kBase + ".Play1");
  ASSERT_TRUE(slot);
  const outcome o = check();
  EXPECT_EQ(o.status, 0u) << o.err;
  EXPECT_EQ(o.args, (std::vector<std::string>{"--check", r.digest, "0"}));
}

// ---- refusals: one Thai line on standard error, status 1, the data folder unchanged ----

struct refusal {
  const char* name;
  bool installFirst;                       // release 26 is installed before
  void (*prepare)(Program& p);             // what the feed and the disk hold then
  std::vector<std::pair<std::string, std::string>> held;  // objects other processes hold
  const Error* expected;
  std::vector<std::string> asks;           // what the feed is asked for in the run
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.name; }

const std::vector<std::string> kManifest25 = {"/release.json", "/releases/25/release.sig"};

const refusal kRefusals[] = {
    {"FeedUnreachable", true, [](Program& p) { p.closeFeed(); }, {}, &errOffline, {}},
    {"ManifestTampered", false,
     [](Program& p) {
       release r = p.make(25, p.core);
       r.body.insert(r.body.size() - 1, " ");
       p.serve(r);
     },
     {}, &errVerify, kManifest25},
    // 25 is the oldest release a bootstrap feed may offer.
    {"OlderRelease", true, [](Program& p) { p.publish(25, p.core); }, {}, &errNewVersion, kManifest25},
    {"NoLauncherEntry", true,
     [](Program& p) {
       release r = p.make(27, p.core, [](manifest& m) { std::erase_if(m.Launchers, [](const entry& e) {
                                                          return e.Path == kLauncher;
                                                        }); });
       p.serve(r);
     },
     {}, &errVerify, {"/release.json", "/releases/27/release.sig"}},
    {"BothSlotsTaken", false, [](Program& p) { p.publish(25, p.core); },
     {{"event", ".Play1"}, {"event", ".Play2"}}, &errSlotsFull, {}},
    {"GateHeld", true, [](Program&) {}, {{"gate", ".Update"}}, &errUpdating, {}},
    {"SlotTakenWhileAChangeIsNeeded", false, [](Program& p) { p.publish(25, p.core); }, {{"event", ".Play2"}},
     &errGameRunning, kManifest25},
    // A file in the managed folder's place ends the run before any named object (the
    // gate is held, and the answer is still errFolder) and before any request.
    {"FileInPlaceOfTheManagedFolder", false,
     [](Program& p) {
       p.publish(25, p.core);
       fs::remove(test::fsPath(p.managed));
       test::writeFile(p.managed, "not a folder");
     },
     {{"gate", ".Update"}}, &errFolder, {}},
};

class Refused : public Program, public ::testing::WithParamInterface<refusal> {};

TEST_P(Refused, OneLineOnStandardErrorAndNothingChanged) {
  const refusal& row = GetParam();
  if (row.installFirst) {
    install(publish(26, core));
  } else {
    test::makeDirs(managed);
  }
  row.prepare(*this);
  std::vector<heldObject> held;
  for (const auto& [mode, suffix] : row.held) {
    auto h = holdObject(mode, kBase + suffix);
    ASSERT_TRUE(h);
    held.push_back(std::move(*h));
  }
  const auto before = snapshot(data);
  const std::string managedEntry = fs::is_regular_file(test::fsPath(managed)) ? test::readFile(managed) : "";
  const std::size_t mark = requestCount();

  const outcome o = check();
  EXPECT_EQ(o.status, 1u);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, failure(*row.expected));
  EXPECT_FALSE(o.launched);
  EXPECT_EQ(asked(mark), row.asks);
  EXPECT_EQ(snapshot(data), before);
  if (!managedEntry.empty()) {
    EXPECT_EQ(test::readFile(managed), managedEntry);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Program, DesktopFailureGoesToTheMessageBox) {
  release r = make(25, core);
  r.body += " ";
  serve(r);
  const outcome o = start({});
  EXPECT_EQ(o.status, 1u);
  EXPECT_EQ(o.out, "");
#ifdef _WIN32
  // The box (which returns at once without a display under the test command) is the
  // only place the message goes.
  EXPECT_EQ(o.err, "");
#else
  // The Linux stand-in of the message box writes the message to standard error.
  EXPECT_EQ(o.err, failure(errVerify));
#endif
}

// ---- the core launcher's own end ----

TEST_F(Program, EndsWithTheLaunchersStatus) {
  publish(25, core);
  struct row {
    std::string status;
    std::uint32_t expected;
  };
  const row rows[] = {
      {"3", 3},
#ifdef _WIN32
      {"0xC0000005", 0xC0000005u},
      {"0x100", 0x100u},
#else
      {"signal 11", 139},
#endif
      {"0", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.status);
    const outcome o = start({"--check"}, r.status);
    EXPECT_EQ(o.status, r.expected);
    // Nothing of the program's own: only what the core launcher wrote.
    EXPECT_EQ(o.out, "child-out\n");
    EXPECT_EQ(o.err, "child-err\n");
  }
}

TEST_F(Program, LauncherThatCannotStartIsErrLaunch) {
  // A verified file that the system cannot run as a program.
  publish(25, "not a program\n");
  const outcome o = check();
  EXPECT_EQ(o.status, 1u);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, failure(errLaunch));
  EXPECT_EQ(folderNames(managed).size(), 2u);
}

// ---- the Windows program's image ----

#ifdef _WIN32
// The subsystem and the imported DLLs of a PE32 image.
struct peImage {
  unsigned subsystem = 0;
  std::vector<std::string> imports;
};
std::optional<peImage> readImage(const std::string& bytes) {
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return at + 2 <= bytes.size() ? static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 : 0;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t pe = u32(0x3c);
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return std::nullopt;
  const std::size_t sections = u16(pe + 6), optional = pe + 24, optionalSize = u16(pe + 20);
  if (u16(optional) != 0x10b) return std::nullopt;  // PE32: a 32-bit program
  peImage image;
  image.subsystem = u16(optional + 68);
  // Relative addresses to file offsets, through the section table.
  auto offset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t s = optional + optionalSize + 40 * i;
      const std::uint32_t va = u32(s + 12), size = u32(s + 8), raw = u32(s + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return bytes.size();
  };
  for (std::size_t d = offset(u32(optional + 104)); d + 20 <= bytes.size() && u32(d + 12) != 0; d += 20) {
    const std::size_t name = offset(u32(d + 12));
    if (name >= bytes.size()) return std::nullopt;
    image.imports.push_back(std::string(bytes.c_str() + name));
  }
  return image;
}

TEST(ProgramImage, GuiSubsystemAndSystemDllsOnly) {
  std::wstring system(MAX_PATH, L'\0');
  system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
  const std::string systemFolder = fromWide(system).value();
  // The product, and the end-to-end build of it, linked alike.
  for (const std::string& path : {joinPath(joinPath(test::programFolder(), ".."), kProgram), programPath()}) {
    SCOPED_TRACE(path);
    const auto image = readImage(test::readFile(path));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->subsystem, 2u);  // the graphical subsystem: no console window
    EXPECT_FALSE(image->imports.empty());
    for (const std::string& dll : image->imports) {
      std::error_code ec;
      EXPECT_TRUE(fs::exists(test::fsPath(joinPath(systemFolder, dll)), ec)) << dll << " is not a system DLL";
    }
  }
}
#endif

// ---- the notices ----

TEST_F(Program, LicensesNeedNeitherFeedNorDisk) {
  const outcome o = start({"--licenses"});
  EXPECT_EQ(o.status, 0u);
  EXPECT_EQ(o.out, noticesText());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(asked(), std::vector<std::string>{});
  std::error_code ec;
  EXPECT_FALSE(fs::exists(test::fsPath(appData), ec));
}

}  // namespace
}  // namespace orvane
