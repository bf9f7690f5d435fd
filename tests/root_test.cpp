/*
 * Runs the operations of root, an open folder whose entries are reached by relative paths, on real
 * folders in a temporary directory. Tests set up and check the disk through the test:: helpers,
 * which take full paths, and act on it through the root, so that one view checks the other. A
 * returned Error is true on failure, so EXPECT_FALSE there means success; a Result is true when it
 * holds a value, so the same macro there means refusal. Steps within a test build on the entries
 * that earlier steps made, renamed or removed, so their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/root.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"

namespace orvane {
namespace {

using test::joinPath;

// Members are destroyed in reverse order, so r goes before dir, the directory that its folder lies
// in.
struct RootFixture : ::testing::Test {
  test::tempDir dir;
  std::string base = dir.file("base");
  root r;
  // Runs after all constructors, so it makes and opens whatever base a derived fixture has chosen
  // by then.
  void SetUp() override {
    test::makeDirs(base);
    auto opened = root::open(base);
    ASSERT_TRUE(opened) << opened.error().code().message();
    r = std::move(*opened);
  }
  std::string at(std::string_view rel) const { return joinPath(base, rel); }
};

// The same at an ordinary length and with the root's own path far past 260 characters,
// as a per-user folder may be: Windows allows that much in the "\\?\" form.
struct RootAtLength : RootFixture, ::testing::WithParamInterface<bool> {
  // The three names and two slashes alone make 302 characters, past 260 wherever dir lies, while
  // no single name is longer than 100.
  RootAtLength() {
    if (GetParam()) base = dir.file(std::string(100, 'l') + "/" + std::string(100, 'o') + "/" + std::string(100, 'n'));
  }
};
INSTANTIATE_TEST_SUITE_P(RootAt, RootAtLength, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "longPath" : "shortPath"; });

TEST_F(RootFixture, refusesPathsThatWouldLeaveItOrBeRewritten) {
  // A real file, so that the rename from "x" below can be refused for its destination alone.
  test::writeFile(at("x"), "x");
  // The NUL entry needs its explicit length 3: built from the bare literal, the string would end
  // at the NUL and be the valid path "a".
  std::vector<std::string> paths{"", "/", "/etc/passwd", "..", "../escape", "a/../../escape", "a//b", "a/", "./a",
                                 "a/.", std::string("a\0b", 3)};
#ifdef _WIN32
  // What Win32 would silently read as something else.
  for (const char* p : {"a\\b", "..\\escape", "C:x", "C:\\x", "x:stream", "x::$DATA", "dot.", "space ", "CON",
                        "nul.txt", "Com1", "LPT9.log", "aux .txt", "a*b", "a?b", "a<b", "a|b", "a\"b", "sub/conout$"}) {
    paths.emplace_back(p);
  }
#endif
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(test::errorOf(r.describe(p)), errOutsideRoot);
    EXPECT_EQ(test::errorOf(r.openRead(p)), errOutsideRoot);
    EXPECT_EQ(test::errorOf(r.createExclusive(p, 0600)), errOutsideRoot);
    EXPECT_EQ(test::errorOf(r.readAll(p)), errOutsideRoot);
    EXPECT_EQ(test::errorOf(r.openRoot(p)), errOutsideRoot);
    EXPECT_EQ(r.makeFolder(p, 0700), errOutsideRoot);
    EXPECT_EQ(r.makeFolders(p, 0700), errOutsideRoot);
    EXPECT_EQ(r.remove(p), errOutsideRoot);
    // A rename takes two paths, and a bad one must be refused on either side.
    EXPECT_EQ(r.rename("x", p), errOutsideRoot);
    EXPECT_EQ(r.rename(p, "y"), errOutsideRoot);
    EXPECT_EQ(r.walk(p, [](auto&, const Result<entryInfo>& e) -> Result<walkNext> {
      if (!e) return fail(e.error());
      return walkNext::enter;
    }), errOutsideRoot);
  }
  // Nothing reached the disk, inside or beside the root.
  std::vector<std::string> seen;
  // The root itself is visited as ".", and entries below it come without a leading "./".
  ASSERT_FALSE(r.walk(".", [&](const std::string& p, auto&) -> Result<walkNext> {
    seen.push_back(p);
    return walkNext::enter;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{".", "x"}));
  // "../escape" would have landed in dir, beside base, so a second root on dir looks for it there.
  auto outer = root::open(dir.path());
  ASSERT_TRUE(outer);
  EXPECT_FALSE(outer->describe("escape"));
}

TEST_P(RootAtLength, operationsWithinTheRoot) {
  ASSERT_FALSE(r.makeFolders("p/q/r", 0700));
  ASSERT_FALSE(r.makeFolders("p/q", 0700)) << "an existing folder is fine";
  auto q = r.describe("p/q");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->folder);
  EXPECT_EQ(q->type, entryType::folder);
  EXPECT_EQ(q->name, "q");

  auto f = r.createExclusive("p/f", 0600);
  ASSERT_TRUE(f);
  ASSERT_FALSE((*f)->write(std::string_view("hello world")));
  ASSERT_FALSE((*f)->flush());
  ASSERT_FALSE((*f)->close());
  EXPECT_TRUE(existsAlready(test::errorOf(r.createExclusive("p/f", 0600))));
  EXPECT_TRUE(existsAlready(r.makeFolder("p/q", 0700)));
  EXPECT_TRUE(r.makeFolders("p/f/x", 0700)) << "a file on the way";

  auto g = r.openRead("p/f");
  ASSERT_TRUE(g);
  char buf[8];
  // Offset 6 of the 11 bytes leaves 5, fewer than the 8 that buf holds, so a short read is a
  // success and *n gives the length.
  auto n = (*g)->readAt(buf, 6);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "world");
  auto d = (*g)->describe();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size, 11);
  EXPECT_TRUE(d->regular());
  // Lets go of the open p/f before the rename below replaces that file.
  g->reset();

  test::writeFile(at("p/other"), "other");
  ASSERT_FALSE(r.rename("p/other", "p/f")) << "replaces a file";
  EXPECT_EQ(r.readAll("p/f").value(), "other");
  EXPECT_TRUE(notExist(test::errorOf(r.describe("p/other"))));

  // A root opened through another takes its full path as its name, however many levels down, and
  // reads paths relative to itself: "f" here is p/f.
  auto sub = r.openRoot("p");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->name(), joinPath(base, "p"));
  EXPECT_EQ(sub->readAll("f").value(), "other");
  auto deeper = sub->openRoot("q/r");
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->name(), joinPath(joinPath(joinPath(base, "p"), "q"), "r"));
  EXPECT_FALSE(r.openRoot("p/f")) << "a file is no folder";

  deeper->close();  // Windows keeps an open folder until its last handle goes
  // A folder with its contents is renamed as a whole, as a staging folder is.
  ASSERT_FALSE(r.rename("p/q", "p/staged"));
  EXPECT_TRUE(r.describe("p/staged/r").value().folder);
  // Back to the old name, which the removals below rely on.
  ASSERT_FALSE(r.rename("p/staged", "p/q"));
  ASSERT_FALSE(r.remove("p/f"));
  ASSERT_FALSE(r.remove("p/q/r")) << "an empty folder";
  EXPECT_TRUE(notExist(test::errorOf(r.describe("p/q/r"))));
  EXPECT_TRUE(notExist(r.remove("p/missing")));
  EXPECT_TRUE(notExist(test::errorOf(r.openRead("missing/f"))));
}

// Siblings are ordered by the bytes of their names: Z (0x5A), _ (0x5F), then a (0x61). A folder's
// contents follow it directly, before its next sibling. Sorting whole paths would differ: "a.txt"
// would come before "a/0", since '.' (0x2E) is less than '/' (0x2F).
TEST_F(RootFixture, walkGoesInByteOrderFolderFirstAndCanSkipOrStop) {
  for (const char* d : {"a/y", "a/z", "c"}) test::makeDirs(at(d));
  for (const char* f : {"b", "Z", "_x", "a.txt", "a/y/1", "a/0", "c/k"}) test::writeFile(at(f), f);

  // Records an entry before deciding about it, so the one that is skipped or stopped at still
  // appears in seen. Folders get a trailing slash to make their kind visible in the expected
  // lists.
  auto collect = [&](std::string_view skip, std::string_view stopAt, std::vector<std::string>& seen) {
    return r.walk(".", [&](const std::string& p, const Result<entryInfo>& e) -> Result<walkNext> {
      if (!e) return fail(e.error());
      seen.push_back(p + (e->folder ? "/" : ""));
      // A visitor stops the walk by failing, and walk hands that same error to its caller.
      if (p == stopAt) return fail(errnoError(ECANCELED));
      return p == skip ? walkNext::skip : walkNext::enter;
    });
  };
  std::vector<std::string> all;
  ASSERT_FALSE(collect("", "", all));
  EXPECT_EQ(all, (std::vector<std::string>{"./", "Z", "_x", "a/", "a/0", "a/y/", "a/y/1", "a/z/", "a.txt", "b", "c/",
                                           "c/k"}));

  std::vector<std::string> skipped;
  // Skipping "a" drops a/0, a/y, a/y/1 and a/z, and the walk goes on with a.txt.
  ASSERT_FALSE(collect("a", "", skipped));
  EXPECT_EQ(skipped, (std::vector<std::string>{"./", "Z", "_x", "a/", "a.txt", "b", "c/", "c/k"}));

  std::vector<std::string> stopped;
  EXPECT_EQ(collect("", "a/y", stopped), errnoError(ECANCELED));
  EXPECT_EQ(stopped, (std::vector<std::string>{"./", "Z", "_x", "a/", "a/0", "a/y/"}));

  std::vector<std::string> sub;
  // Paths stay relative to the root, not to the folder where the walk starts.
  ASSERT_FALSE(r.walk("a/y", [&](const std::string& p, auto&) -> Result<walkNext> {
    sub.push_back(p);
    return walkNext::enter;
  }));
  EXPECT_EQ(sub, (std::vector<std::string>{"a/y", "a/y/1"}));

  // A missing starting point is a failure, unlike an entry that vanishes below it, as the next
  // test shows.
  EXPECT_TRUE(notExist(r.walk("missing", [&](const std::string&, const Result<entryInfo>& e) -> Result<walkNext> {
    if (!e) return fail(e.error());
    return walkNext::enter;
  })));
}

// The game renames its files in the folder in force while an inventory walks it: an
// entry listed and gone before it is described is no longer there to judge, and no
// failure of the walk.
TEST_F(RootFixture, walkPassesOverAnEntryGoneSinceTheListing) {
  test::makeDirs(at("d"));
  for (const char* f : {"d/a", "d/b.tmp", "d/c"}) test::writeFile(at(f), f);
  std::vector<std::string> seen;
  EXPECT_FALSE(r.walk("d", [&](const std::string& p, const Result<entryInfo>& e) -> Result<walkNext> {
    if (!e) return fail(e.error());
    seen.push_back(p);
    // While d/a is visited, the names in d are already listed. When its turn comes d/b.tmp is
    // gone, and d/b was not in the listing, so neither is seen. The visitor fails on any error it
    // is given, so the missing entry may not be reported as one either.
    if (p == "d/a") {
      if (Error err = r.rename("d/b.tmp", "d/b")) return fail(err);
    }
    return walkNext::enter;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "d/a", "d/c"}));
}

TEST_P(RootAtLength, linksAreReportedAndNeverFollowed) {
  const std::string outside = dir.file("outside");
  test::makeDirs(outside);
  test::writeFile(joinPath(outside, "secret"), "secret");
  const auto in = test::makeLink(outside, at("in"), true);
  if (!in) GTEST_SKIP() << test::kNoLinks;
  const auto file = test::makeLink(joinPath(outside, "secret"), at("file"), false);
  ASSERT_TRUE(file);

  // A link is described as itself: even the one to a folder has folder false, so code that asks
  // for folders does not go into it.
  for (const char* p : {"in", "file"}) {
    auto e = r.describe(p);
    ASSERT_TRUE(e) << p;
    EXPECT_TRUE(e->link()) << p;
    EXPECT_FALSE(e->folder) << p;
  }
  // A link in the middle of a path gets the same error as a path that leaves the root.
  EXPECT_EQ(test::errorOf(r.openRead("in/secret")), errOutsideRoot);
  EXPECT_EQ(test::errorOf(r.describe("in/secret")), errOutsideRoot);
  EXPECT_FALSE(r.openRead("file"));
  EXPECT_FALSE(r.readAll("file"));
  EXPECT_FALSE(r.createExclusive("in/planted", 0600));
  EXPECT_TRUE(r.makeFolders("in/sub", 0700));
  EXPECT_FALSE(r.openRoot("in"));
  EXPECT_TRUE(r.rename("file", "in/moved"));
  // A refusal is not enough: the target is searched too, for anything made before the call failed.
  EXPECT_TRUE(notExist(test::errorOf(root::open(outside)->describe("planted"))));
  EXPECT_TRUE(notExist(test::errorOf(root::open(outside)->describe("sub"))));

  std::vector<std::string> seen;
  ASSERT_FALSE(r.walk(".", [&](const std::string& p, const Result<entryInfo>& e) -> Result<walkNext> {
    if (!e) return fail(e.error());
    seen.push_back(p + (e->link() ? "@" : ""));
    return walkNext::enter;
  }));
  // The visitor answers enter for "in" as well, yet in/secret is absent: a link is not entered
  // even when asked.
  EXPECT_EQ(seen, (std::vector<std::string>{".", "file@", "in@"}));
}

// A link that the system already has, for Windows under Wine too, where a Windows
// program cannot make one: /proc/self, seen through Wine's Z: drive.
TEST(RootLinks, anExistingLinkIsToldAndNotFollowed) {
#ifdef _WIN32
  const std::string proc = "Z:\\proc";
#else
  const std::string proc = "/proc";
#endif
  auto r = root::open(proc);
  if (!r) GTEST_SKIP() << "no /proc here";
  auto self = r->describe("self");
  // Only a missing entry skips the test; another error fails the assertion below.
  if (!self && notExist(self.error())) GTEST_SKIP() << "no /proc/self here";
  ASSERT_TRUE(self) << test::errorOf(self).message();
  EXPECT_TRUE(self->link());
  EXPECT_EQ(test::errorOf(r->describe("self/status")), errOutsideRoot);
  EXPECT_FALSE(r->openRead("self/status"));
  EXPECT_FALSE(r->openRoot("self"));
}

// Another process swaps the open root's folder for a link. Every operation may fail or
// act on the folder the root holds (moved away now), but none may make or change
// anything at the link's target.
TEST(RootSwapped, nothingHappensAtTheLinksTarget) {
  test::tempDir dir;
  const std::string base = dir.file("base"), moved = dir.file("moved"), target = dir.file("target");
  // The target has the same names as base, so an operation that followed the link would find
  // something to rename or remove there, and the checks at the end would show it.
  test::makeDirs(joinPath(base, "d"));
  test::makeDirs(joinPath(target, "d"));
  for (const std::string& f : {joinPath(base, "f"), joinPath(base, "d/f"), joinPath(target, "f"), joinPath(target, "d/f")}) {
    test::writeFile(f, "old");
  }
  // Opened before the swap: from here on r stands for the folder that is about to move, while its
  // old path leads to the target.
  auto r = root::open(base);
  ASSERT_TRUE(r);
  ASSERT_TRUE(test::moveEntry(base, moved));
  const auto link = test::makeLink(target, base, true);
  if (!link) GTEST_SKIP() << test::kNoLinks;

  (void)r->makeFolder("one", 0700);
  (void)r->makeFolder("d/one", 0700);
  (void)r->makeFolders("sub/deeper", 0700);
  (void)r->makeFolders("d/sub", 0700);
  for (const char* p : {"made", "d/made"}) {
    if (auto f = r->createExclusive(p, 0600)) (void)(*f)->write(std::string_view("new"));
  }
  // The entry passed to writeNew matches this source, 3 bytes and the digest of "new", so the
  // content itself gives no cause for refusal.
  auto src = bytesReader("new");
  (void)writeNew(*r, "sub/t", *src, entry{"", 3, digestText(sha256Of("new")), false});
  (void)r->rename("f", "renamed");
  (void)r->rename("d/f", "d/renamed");
  (void)r->remove("d/f");
  (void)r->remove("f");
  if (auto sub = r->openRoot("d")) {
    (void)sub->makeFolder("below", 0700);
    (void)sub->remove("f");
  }
  r->close();

  std::vector<std::string> seen;
  auto outside = root::open(target);
  ASSERT_TRUE(outside);
  ASSERT_FALSE(outside->walk(".", [&](const std::string& p, const Result<entryInfo>& e) -> Result<walkNext> {
    if (!e) return fail(e.error());
    seen.push_back(p);
    return walkNext::enter;
  }));
  // Just what was set up: nothing added, renamed or removed. The contents are compared next, since
  // a write into an existing file would leave this list unchanged.
  EXPECT_EQ(seen, (std::vector<std::string>{".", "d", "d/f", "f"}));
  EXPECT_EQ(test::readFile(joinPath(target, "f")), "old");
  EXPECT_EQ(test::readFile(joinPath(target, "d/f")), "old");
}

TEST_F(RootFixture, pipesAreReportedAsSuch) {
  const auto fifo = test::makePipe(at("fifo"));
  // Not every file system can hold a pipe, so failing to make one skips the test.
  if (!fifo) GTEST_SKIP() << "no named pipes in this file system";
  auto e = r.describe("fifo");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, entryType::pipe);
  EXPECT_FALSE(e->regular());
  // Opening returns at once, whether it opens (POSIX) or refuses (Windows).
  (void)r.openRead("fifo");
}

// Each operation's failure names the path it was given (a rename both), keeping its
// identity; a maintainer's text leads with it.
TEST_F(RootFixture, failuresNameTheirPath) {
  test::writeFile(at("x"), "x");
  test::makeDirs(at("d"));
  // The calls run while the table is being built, in row order. The existing x and d provide the
  // failures other than a missing entry: x is in the way of createExclusive and makeFolders, d of
  // readAll and makeFolder.
  const struct {
    const char* name;
    Error err;
    std::string where;
    bool missing;  // notExist
  } cases[] = {
      {"describe", test::errorOf(r.describe("d/missing")), "d/missing", true},
      {"openRead", test::errorOf(r.openRead("missing")), "missing", true},
      {"createExclusive", test::errorOf(r.createExclusive("x", 0600)), "x", false},
      {"readAll", test::errorOf(r.readAll("d")), "d", false},
      {"openRoot", test::errorOf(r.openRoot("d/missing")), "d/missing", true},
      {"makeFolder", r.makeFolder("d", 0700), "d", false},
      {"makeFolders", r.makeFolders("x/sub", 0700), "x/sub", false},
      {"remove", r.remove("missing"), "missing", true},
      {"rename", r.rename("missing", "d/y"), "missing -> d/y", true},
      {"renameUnflushed", r.renameUnflushed("missing", "y"), "missing -> y", true},
      {"walk", r.walk("missing", [](auto&, const Result<entryInfo>& e) -> Result<walkNext> {
         if (!e) return fail(e.error());
         return walkNext::enter;
       }), "missing", true},
      {"outside", r.remove("../x"), "../x", false},
      {"open", test::errorOf(root::open(at("missing"))), at("missing"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    EXPECT_EQ(c.err.where(), c.where);
    EXPECT_EQ(notExist(c.err), c.missing) << toString(c.err);
    // For the rename row the text starts with "missing -> d/y: ".
    EXPECT_TRUE(toString(c.err).starts_with(c.where + ": ")) << toString(c.err);
  }
  // Rows are picked by position, 2 for createExclusive and 11 for outside, so a row inserted
  // earlier shifts these indexes. Errors still compare equal to the plain ones although they carry
  // a path.
  EXPECT_EQ(cases[2].err, test::errorOf(r.createExclusive("x", 0600)));
  EXPECT_TRUE(existsAlready(cases[2].err));
  EXPECT_EQ(cases[11].err, errOutsideRoot);
  // A closed root names the path in its failure too.
  r.close();
  const Error closed = test::errorOf(r.describe("x"));
  EXPECT_EQ(closed.where(), "x");
}

TEST(RootOpen, needsAFullPathOfAFolder) {
  test::tempDir dir;
  test::writeFile(dir.file("f"), "f");
  EXPECT_FALSE(root::open("relative"));
  EXPECT_FALSE(root::open(""));
  EXPECT_FALSE(root::open(dir.file("f")));
  EXPECT_TRUE(notExist(test::errorOf(root::open(dir.file("missing")))));
  auto r = root::open(dir.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name(), dir.path());
  r->close();
  EXPECT_FALSE(r->isOpen());
  EXPECT_FALSE(r->describe("f"));
}

// A moved-from or closed root, and a closed file, refuse everything and report nothing
// more on a second close.
TEST(RootOpen, closedOrMovedFromRefusesEverything) {
  test::tempDir dir;
  test::writeFile(dir.file("f"), "f");
  auto r = root::open(dir.path());
  ASSERT_TRUE(r);
  auto f = r->openRead("f");
  ASSERT_TRUE(f);
  // Closing a file twice is no error, but reading from it afterwards is.
  EXPECT_FALSE((*f)->close());
  EXPECT_FALSE((*f)->close());
  char one = 0;
  EXPECT_FALSE((*f)->read({&one, 1}));

  root moved = std::move(*r);
  EXPECT_EQ(moved.name(), dir.path());
  EXPECT_TRUE(moved.describe("f"));
  moved.close();
  // *r has been moved from and moved has been closed; both must behave alike.
  for (const root* gone : {&*r, &moved}) {
    EXPECT_FALSE(gone->isOpen());
    EXPECT_EQ(gone->name(), "");
    EXPECT_FALSE(gone->openRoot("."));
    EXPECT_FALSE(gone->describe("f"));
    // The walk must fail by its return value alone, without calling the visitor even once.
    bool visited = false;
    EXPECT_TRUE(gone->walk(".", [&](const std::string&, const Result<entryInfo>&) -> Result<walkNext> {
      visited = true;
      return walkNext::enter;
    }));
    EXPECT_FALSE(visited);
  }
}

}  // namespace
}  // namespace orvane
