/*
 * Checks the file operations that an installation rests on: looking up an entry, verifying a file
 * against its size and digest, and putting new content in place through a temporary ".part-" file
 * and a rename. The Files fixture plants and inspects entries by plain path, while the functions
 * under test work through the root r. After a failed write the tests look for two things: the old
 * content under the name and no temporary file left behind. Resource limits, system folders and
 * traced helper runs supply conditions that ordinary files cannot.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

#include "launcher/disk.h"
#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"
#include "tests/support/trace.h"

namespace orvane {
namespace {

using test::errorOf;

// Describes content as a manifest would: "hello" gives 5 bytes and its digest as text. The first
// field is a dummy, because the functions under test receive the path separately.
entry entryOf(std::string_view content, bool executable = false) {
  return entry{"ignored", static_cast<std::int64_t>(content.size()), digestText(sha256Of(content)), executable};
}

struct Files : test::rootedDirTest {
  std::string at(std::string_view rel) const { return test::joinPath(dir.path(), rel); }
  void put(std::string_view rel, std::string_view content) {
    const std::string path = at(rel);
    // Parent folders are made first, so a test can plant "d/g" in one call.
    test::makeDirs(std::filesystem::path(path).parent_path().string());
    test::writeFile(path, content);
  }
  // Names directly inside a folder of the root.
  std::set<std::string> names(std::string_view folder) const {
    std::set<std::string> out;
    const std::string start(folder);
    (void)r.walk(folder, [&](const std::string& p, const Result<entryInfo>& e) -> Result<walkNext> {
      // The walk reports the starting folder itself first. It has to be entered, while skipping
      // what lies inside keeps the listing to one level.
      if (p == start) return walkNext::enter;
      // Entries that could not be described are left out, and the walk's own result is dropped, so
      // a listing problem shows up as missing names.
      if (e) out.insert(e->name);
      return walkNext::skip;
    });
    return out;
  }
  bool anyPart(std::string_view folder) const {
    const auto n = names(folder);
    return std::any_of(n.begin(), n.end(), [](const std::string& s) { return s.starts_with(".part-"); });
  }
  // Permission bits where the platform has them.
  unsigned mode(std::string_view rel) const {
    // The mask keeps the nine permission bits and drops the set-id and sticky bits.
    return static_cast<unsigned>(std::filesystem::status(at(rel)).permissions()) & 0777;
  }
};

TEST(Nonce, sixteenFreshLowerHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string n = nonce();
    EXPECT_EQ(n.size(), 16u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    seen.insert(n);
  }
  // A repeated value would collapse in the set and leave fewer than 20.
  EXPECT_EQ(seen.size(), 20u);
}

TEST_F(Files, infoRefusesWhatCannotBeTrustedOnTheWay) {
  put("f", "file");
  put("d/g", "inner");
  auto d = info(r, "d");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->folder);
  auto g = info(r, "d/g");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->regular());
  EXPECT_EQ(g->size, 5);
  // A missing name is "does not exist" both at the end of the path and in the middle. A file
  // standing where a folder is needed is errFolder instead.
  EXPECT_TRUE(notExist(errorOf(info(r, "missing"))));
  EXPECT_TRUE(notExist(errorOf(info(r, "d/missing/x"))));
  EXPECT_EQ(errorOf(info(r, "f/x")), errFolder);
  const auto lf = test::makeLink(at("f"), at("lf"), false);
  if (!lf) GTEST_SKIP() << test::kNoLinks;
  const auto ld = test::makeLink(at("d"), at("ld"), true);
  ASSERT_TRUE(ld);
  // Links are refused as the last element and on the way, even though these lead to entries inside
  // the root.
  EXPECT_EQ(errorOf(info(r, "lf")), errFolder);
  EXPECT_EQ(errorOf(info(r, "ld")), errFolder);
  EXPECT_EQ(errorOf(info(r, "ld/g")), errFolder);
}

TEST_F(Files, verifyTellsValidFromNotValidFromError) {
  put("ok", "hello");
  put("d/ok", "hello");
  test::makeDirs(at("dir"));
  entry upper = entryOf("hello");
  // The digest has the right value in the wrong letter case.
  std::transform(upper.SHA256.begin(), upper.SHA256.end(), upper.SHA256.begin(), ::toupper);
  const auto lnk = test::makeLink(at("ok"), at("lnk"), false);
  const auto lnd = test::makeLink(at("d"), at("lnd"), true);
  // Links and pipes cannot be made everywhere. The rows that need them carry this result in
  // "needs" and are passed over when it is false.
  const bool links = lnk && lnd;
  const auto fifo = test::makePipe(at("fifo"));
  const bool pipe = fifo.has_value();

  struct testCase {
    const char* path;
    entry expected;
    bool valid;
    Error err;
    bool needs = true;
  };
  // Absent or different content is a plain "not valid", while an entry of the wrong kind is an
  // error. The folder and the pipe are checked against the empty entry, which they would match if
  // taken for files of size 0.
  const std::vector<testCase> cases{
      {"ok", entryOf("hello"), true, {}},
      {"d/ok", entryOf("hello"), true, {}},
      {"missing", entryOf("hello"), false, {}},
      {"nodir/ok", entryOf("hello"), false, {}},
      {"ok", entryOf("hellp"), false, {}},   // one byte changed
      {"ok", entryOf("hell"), false, {}},    // the file is one byte longer
      {"ok", entryOf("hello!"), false, {}},  // one byte shorter
      {"ok", upper, false, {}},              // digest text compared exactly
      {"dir", entryOf(""), false, errFolder},
      {"ok/x", entryOf("hello"), false, errFolder},
      {"lnk", entryOf("hello"), false, errFolder, links},
      {"lnd/ok", entryOf("hello"), false, errFolder, links},
      {"fifo", entryOf(""), false, errFolder, pipe},
  };
  std::vector<char> small(3);  // several reads per file
  // An empty span makes the function use its own buffer. With three bytes, "hello" has to be
  // hashed in pieces, so the digest must carry over from read to read.
  for (std::span<char> buffer : {std::span<char>(), std::span<char>(small)}) {
    for (const testCase& c : cases) {
      if (!c.needs) continue;
      SCOPED_TRACE(std::string(c.path) + (buffer.empty() ? " own buffer" : " small buffer"));
      auto got = verifyBuffered(r, c.path, c.expected, buffer);
      // A row without an error holds an empty Error, which tests as false.
      if (c.err) {
        EXPECT_EQ(errorOf(got), c.err);
      } else {
        ASSERT_TRUE(got) << errorOf(got).message();
        EXPECT_EQ(*got, c.valid);
      }
    }
  }
  EXPECT_TRUE(verifyFile(r, "ok", entryOf("hello")).value_or(false));
  // The skip comes last, so the cases that need no links have already run.
  if (!links) GTEST_SKIP() << "link cases: " << test::kNoLinks;
}

// A folder of the Unix system ("dev", "proc"), under Wine through its Z: drive.
Result<root> systemFolder(const std::string& name) {
#ifdef _WIN32
  return root::open("Z:\\" + name);
#else
  return root::open("/" + name);
#endif
}

// A device reads as an empty file: it must not pass for one.
TEST(Verify, aDeviceIsNoFile) {
  auto dev = systemFolder("dev");
  if (!dev) GTEST_SKIP() << "no /dev here";
  // Describing the device succeeds; it is the verification below that has to refuse it.
  auto null = info(*dev, "null");
  ASSERT_TRUE(null) << errorOf(null).message();
  EXPECT_FALSE(null->regular());
  EXPECT_FALSE(null->folder);
#ifndef _WIN32
  EXPECT_EQ(null->type, entryType::charDevice);
#endif
  // The empty entry has size 0 and the digest of no bytes, which is just what reading the device
  // would yield.
  EXPECT_EQ(errorOf(verifyFile(*dev, "null", entryOf(""))), errFolder);
}

// /proc files say they are empty and are not: a file that is longer when read than
// when described, as one that grows between the two.
TEST(Verify, aFileLongerThanDescribedIsNotValid) {
  auto r = systemFolder("proc");
  if (!r) GTEST_SKIP() << "no /proc here";
  auto e = r->describe("version");
  // The case depends on a described size of 0, so the test is skipped where the system reports
  // another.
  if (!e || e->size != 0) GTEST_SKIP() << "/proc/version does not describe itself as empty here";
  // The expected size equals the described one, so a comparison of sizes finds nothing wrong. Only
  // reading past the described end reveals the extra bytes.
  auto got = verifyFile(*r, "version", entryOf(""));
  ASSERT_TRUE(got) << errorOf(got).message();
  EXPECT_FALSE(*got);
}

// A source that fails after a few bytes.
class failingReader : public reader {
 public:
  Result<std::size_t> read(std::span<char> buf) override {
    // The first call delivers up to three bytes and later ones fail, so the error arrives in the
    // middle of a copy. The flag is never reset, so each write needs a fresh object.
    if (given_) return fail(errnoError(EIO));
    given_ = true;
    const std::size_t n = std::min<std::size_t>(3, buf.size());
    std::fill_n(buf.data(), n, 'x');
    return n;
  }

 private:
  bool given_ = false;
};

TEST_F(Files, writeNewFailuresLeaveTheNameAndNoTemporaryFile) {
  put("d/t", "old");
  put("f", "a file");
  // Prepares a folder that is not empty for the rename case further down.
  test::makeDirs(at("d/busy/x"));
  const std::string content = "new content";
  struct testCase {
    const char* name;
    const char* path;
    std::string source;
    entry expected;
    Error err;
  };
  // The first three rows vary the source against an expected 11 bytes: 12 bytes, 10 bytes, and 11
  // bytes with one letter changed. The last of these can be caught by the digest alone.
  const std::vector<testCase> cases{
      {"longer by one", "d/t", content + "!", entryOf(content), errVerify},
      {"shorter by one", "d/t", content.substr(1), entryOf(content), errVerify},
      {"other digest", "d/t", "new contenT", entryOf(content), errVerify},
      {"file on the way", "f/t", content, entryOf(content), errFolder},
      // Names that leave the root are refused before any folder on the way is made.
      {"up from a new folder", "q/..", content, entryOf(content), errOutsideRoot},
      {"up and down again", "q/../t", content, entryOf(content), errOutsideRoot},
      {"a dot element", "q/./t", content, entryOf(content), errOutsideRoot},
      {"an empty element", "q//t", content, entryOf(content), errOutsideRoot},
      {"a trailing slash", "q/", content, entryOf(content), errOutsideRoot},
      {"absolute", "/q/t", content, entryOf(content), errOutsideRoot},
      {"the root itself", ".", content, entryOf(content), errOutsideRoot},
      {"empty", "", content, entryOf(content), errOutsideRoot},
#ifdef _WIN32
      {"a device name", "q/CON", content, entryOf(content), errOutsideRoot},
      {"a stream name", "q/t:s", content, entryOf(content), errOutsideRoot},
#endif
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading uses the source up, so each row gets its own.
    auto src = bytesReader(c.source);
    EXPECT_EQ(writeNew(r, c.path, *src, c.expected), c.err);
    EXPECT_EQ(test::readFile(at("d/t")), "old");
    EXPECT_FALSE(anyPart("d"));
    // No "q" may appear here, which shows that a bad name is refused before its first folder is
    // created.
    EXPECT_EQ(names("."), (std::set<std::string>{"d", "f"}));
  }
  failingReader broken;
  // The source's own error comes back unchanged, not as errVerify.
  EXPECT_EQ(writeNew(r, "d/t", broken, entryOf(content)), errnoError(EIO));
  EXPECT_EQ(test::readFile(at("d/t")), "old");
  EXPECT_FALSE(anyPart("d"));
  // The largest size still reads the source: a bound of Bytes + 1 that overflowed would
  // read nothing and give errVerify.
  failingReader huge;
  entry largest = entryOf(content);
  largest.Bytes = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(writeNew(r, "d/t", huge, largest), errnoError(EIO));
  EXPECT_EQ(test::readFile(at("d/t")), "old");
  EXPECT_FALSE(anyPart("d"));

  // The content is right this time, so the write gets as far as the rename and fails there. The
  // error code is left open.
  auto src = bytesReader(content);
  EXPECT_TRUE(writeNew(r, "d/busy", *src, entryOf(content))) << "rename over a folder that is not empty";
  EXPECT_TRUE(info(r, "d/busy/x").value().folder);
  EXPECT_FALSE(anyPart("d"));
  EXPECT_EQ(test::readFile(at("f")), "a file");

  const auto ld = test::makeLink(at("d"), at("ld"), true);
  if (!ld) GTEST_SKIP() << "link case: " << test::kNoLinks;
  auto again = bytesReader(content);
  EXPECT_EQ(writeNew(r, "ld/t", *again, entryOf(content)), errFolder);
  EXPECT_EQ(test::readFile(at("d/t")), "old");
  EXPECT_FALSE(anyPart("d"));
}

#ifndef _WIN32
TEST_F(Files, aWriteErrorLeavesTheNameAndNoTemporaryFile) {
  put("d/t", "old");
  // 4000 bytes are well past the limit of 1000 set below, so the write fails partway.
  const std::string content(4000, 'w');
  // Files may grow to 1000 bytes: the write past them fails (EFBIG) instead of raising
  // SIGXFSZ.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto src = bytesReader(content);
  // The limit holds for the whole process, so the result is kept and checked after the limit and
  // the signal handler are restored.
  const Error err = writeNew(r, "d/t", *src, entryOf(content));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(err, errnoError(EFBIG));
  // The error names the file the caller asked for, not the temporary one that was being written.
  EXPECT_EQ(err.where(), "d/t") << toString(err);
  EXPECT_EQ(test::readFile(at("d/t")), "old");
  EXPECT_FALSE(anyPart("d"));
}

TEST_F(Files, aSocketIsNoFile) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = at("sock");
  // The address holds the path in a short fixed array, so a long temporary folder stops the test
  // here before the copy could overrun it.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto sock = info(r, "sock");
  ASSERT_TRUE(sock);
  EXPECT_EQ(sock->type, entryType::socket);
  EXPECT_EQ(errorOf(verifyFile(r, "sock", entryOf(""))), errFolder);
  ::close(s);
}

// A commit flushes the file before its rename and each folder that changed once after
// it; folders made on the way are flushed into their parents before anything is put in
// them. A power cut cannot be staged, so the order of the calls is what is checked.
TEST_F(Files, commitsFlushEachChangedFolderOnceAndInOrder) {
  put("x/f", "moved");
  test::makeDirs(at("y"));
  struct row {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  // The rows share one folder and depend on their order. Writing a/b/t makes "a" and "a/b", so "."
  // and "a" are flushed before the temporary file is created. Writing a/b/u finds both folders in
  // place and flushes "a/b" alone. A move between folders changes two of them, and the destination
  // is flushed before the source.
  const std::vector<row> rows{
      {{"write", "t", "new"}, {"create .part", "fsync .part", "rename .part t", "fsync ."}},
      {{"write", "a/b/t", "new"},
       {"mkdir a", "mkdir a/b", "fsync .", "fsync a", "create a/b/.part", "fsync a/b/.part", "rename a/b/.part a/b/t",
        "fsync a/b"}},
      {{"write", "a/b/u", "again"}, {"create a/b/.part", "fsync a/b/.part", "rename a/b/.part a/b/u", "fsync a/b"}},
      {{"rename", "x/f", "y/f"}, {"rename x/f y/f", "fsync y", "fsync x"}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.args[1]);
    // The helper takes the folder first, then the operation and its arguments.
    std::vector<std::string> args{dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = test::traceFileCalls(dir.path(), test::helperPath("commit_probe"), args);
    if (!run) GTEST_SKIP() << "strace cannot run here";
    EXPECT_EQ(run->out, "err=none\n");
    EXPECT_EQ(run->calls, c.calls);
  }
}
#endif

TEST_F(Files, writeNewCreatesFoldersAndFilesWithTheirBits) {
  auto empty = bytesReader("");
  ASSERT_FALSE(writeNew(r, "empty", *empty, entryOf("")));
  EXPECT_EQ(test::readFile(at("empty")), "");

  auto deep = bytesReader("deep");
  ASSERT_FALSE(writeNew(r, "x/y/z", *deep, entryOf("deep")));
  EXPECT_EQ(test::readFile(at("x/y/z")), "deep");
  auto tool = bytesReader("run me");
  // The executable flag of the entry decides between mode 0700 and 0600, as checked below.
  ASSERT_FALSE(writeNew(r, "x/tool", *tool, entryOf("run me", true)));
  ASSERT_FALSE(atomicBytes(r, "x/none", ""));
  EXPECT_EQ(test::readFile(at("x/none")), "");

  // Replaces an existing file; the mode check below shows that the replacement has 0600 too.
  ASSERT_FALSE(atomicBytes(r, "x/y/z", "replaced"));
  EXPECT_EQ(test::readFile(at("x/y/z")), "replaced");
  EXPECT_FALSE(anyPart(".") || anyPart("x") || anyPart("x/y"));
#ifndef _WIN32
  EXPECT_EQ(mode("x"), 0700u);
  EXPECT_EQ(mode("x/y"), 0700u);
  EXPECT_EQ(mode("x/y/z"), 0600u);
  EXPECT_EQ(mode("x/tool"), 0700u);
  EXPECT_EQ(mode("x/none"), 0600u);
#endif
}

TEST_F(Files, aReaderSeesTheOldFileOrTheNewNeverAMixture) {
  // The two contents differ in letter and in length, so a partly replaced file equals neither.
  const std::string a(64 * 1024, 'a');
  const std::string b(100 * 1024, 'b');
  // The file exists before the reader starts, so there is content to read from the beginning.
  ASSERT_FALSE(atomicBytes(r, "t", a));
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread readerThread([&] {
    while (!done) {
      auto got = r.readAll("t");
      // Between an open and the rename the file may be replaced; what was opened is
      // read whole all the same.
      if (!got) continue;
      // Mismatches are counted here and judged after the join.
      if (*got != a && *got != b) ++mixed;
    }
  });
  for (int i = 0; i < 60; ++i) {
    // The file starts as a, so the first round writes b and later rounds alternate.
    const Error err = atomicBytes(r, "t", i % 2 ? a : b);
#ifdef _WIN32
    // Win32 refuses to rename over a file that another handle holds open; the old
    // file then stays whole.
    EXPECT_TRUE(!err || err == win32Error(5)) << i << " " << err.message();
#else
    EXPECT_FALSE(err) << i << " " << err.message();
#endif
  }
  done = true;
  // Nothing between the thread's start and this join may return early: destroying a thread that is
  // still joinable ends the program.
  readerThread.join();
  // With the reader gone no handle of this test holds the file open, so this write must succeed on
  // Windows as well.
  ASSERT_FALSE(atomicBytes(r, "t", b));
  EXPECT_EQ(r.readAll("t").value(), b);
  EXPECT_EQ(mixed, 0);
  EXPECT_FALSE(anyPart("."));
}

TEST_F(Files, spaceOfAFolder) {
  auto free = space(dir.path());
  ASSERT_TRUE(free) << errorOf(free).message();
  EXPECT_GT(*free, 0u);
  // Capacity is the bound because free space may change between the two calls.
  EXPECT_LE(*free, std::filesystem::space(dir.path()).capacity);
  EXPECT_TRUE(notExist(errorOf(space(at("missing")))));
  // The explicit length keeps the zero byte in the string. Such a path must be refused, not cut
  // down to "a".
  EXPECT_FALSE(space(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace orvane
