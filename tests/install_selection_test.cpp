/*
 * Checks how the selection record "active.json" is read from and replaced in a managed folder. The
 * first tests plant raw text on disk and see whether readSelection accepts it. The Activation
 * tests go the other way: activate writes the record for a target release, and the result is
 * compared as bytes, as the value in memory and as read back. Where a replacement fails, memory
 * and disk must still agree, and the last test checks this by making a chosen fsync of a helper
 * process fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "launcher/install.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/support.h"
#include "tests/support/trace.h"

namespace orvane {
namespace {

using test::errorOf;

const std::string kDigest = digestText(sha256Of("release body"));
// Differs from kDigest, so a mix-up of Digest and ContentDigest shows in the comparisons.
const std::string kOther = digestText(sha256Of("earlier body"));
const std::string kFolder = "client-31-0123456789abcdef";

struct Selection : test::rootedDirTest {
  // Writes by plain path and not through the root under test, so malformed text can be planted as
  // well.
  void put(std::string_view text) { test::writeFile(dir.file("active.json"), text); }
  std::string written() const { return test::readFile(dir.file("active.json")); }
};

// The release is inserted without quotes, so a case can pass 25.5 or a quoted "31" as it stands.
// Any extra text must bring its own leading comma.
std::string doc(std::string_view release, std::string_view digest, std::string_view folder,
                std::string_view extra = "") {
  return "{\"Release\":" + std::string(release) + ",\"Digest\":\"" + std::string(digest) + "\",\"Folder\":\"" +
         std::string(folder) + "\"" + std::string(extra) + "}";
}

TEST_F(Selection, readsOnlyTheExactForm) {
  const std::string upperHex = "client-31-0123456789ABCDEF";
  // Two characters become upper-case hex digits and the length stays the same, so the length
  // cannot be the cause of a refusal.
  std::string upperDigest = kDigest;
  upperDigest[0] = 'A';
  upperDigest[1] = 'B';
  struct testCase {
    const char* name;
    std::string text;
    bool ok;
  };
  // Limits are tested from both sides: release 4294967295 passes and 4294967296 does not, nine
  // digits in the folder name pass and ten do not, sixteen hex digits pass and fifteen do not. The
  // number in the folder name need not match Release: client-0 is accepted beside release 31.
  const std::vector<testCase> cases{
      {"compact", doc("31", kDigest, kFolder), true},
      {"white space", " {\n \"Release\" : 31 , \"Digest\":\"" + kDigest + "\",\"Folder\":\"" + kFolder + "\"}\n", true},
      {"lower-case members", "{\"release\":31,\"digest\":\"" + kDigest + "\",\"folder\":\"" + kFolder + "\"}", true},
      {"upper-case members", "{\"RELEASE\":31,\"DIGEST\":\"" + kDigest + "\",\"FOLDER\":\"" + kFolder + "\"}", true},
      {"extra member", doc("31", kDigest, kFolder, ",\"Note\":[1,{\"x\":null}]"), true},
      {"content digest", doc("31", kDigest, kFolder, ",\"ContentDigest\":\"" + kOther + "\""), true},
      {"empty content digest", doc("31", kDigest, kFolder, ",\"ContentDigest\":\"\""), true},
      {"release 0 in the folder name", doc("31", kDigest, "client-0-0123456789abcdef"), true},
      {"nine digits", doc("31", kDigest, "client-123456789-0123456789abcdef"), true},
      {"largest release", doc("4294967295", kDigest, kFolder), true},
      {"release as text", doc("\"31\"", kDigest, kFolder), false},
      {"fractional release", doc("25.5", kDigest, kFolder), false},
      {"release too large", doc("4294967296", kDigest, kFolder), false},
      {"negative release", doc("-1", kDigest, kFolder), false},
      {"release 0", doc("0", kDigest, kFolder), false},
      {"missing release", "{\"Digest\":\"" + kDigest + "\",\"Folder\":\"" + kFolder + "\"}", false},
      {"upper-case hex in folder", doc("31", kDigest, upperHex), false},
      {"ten digits", doc("31", kDigest, "client-1234567890-0123456789abcdef"), false},
      {"no digits", doc("31", kDigest, "client--0123456789abcdef"), false},
      {"after the hex", doc("31", kDigest, kFolder + "x"), false},
      {"fifteen hex", doc("31", kDigest, "client-31-0123456789abcde"), false},
      {"folder with a path", doc("31", kDigest, "../" + kFolder), false},
      {"upper-case digest", doc("31", upperDigest, kFolder), false},
      {"short digest", doc("31", kDigest.substr(1), kFolder), false},
      {"bad content digest", doc("31", kDigest, kFolder, ",\"ContentDigest\":\"" + upperDigest + "\""), false},
      {"two objects", doc("31", kDigest, kFolder) + doc("31", kDigest, kFolder), false},
      {"array", "[" + doc("31", kDigest, kFolder) + "]", false},
      {"not JSON", "Release=31", false},
      {"empty", "", false},
  };
  for (const testCase& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.text);
    auto got = readSelection(r);
    if (c.ok) {
      // The assertion ends the test here, because the next line dereferences the result.
      ASSERT_TRUE(got) << errorOf(got).message();
      EXPECT_EQ(got->Digest, kDigest);
    } else {
      // Malformed text of whatever kind gives errFolder, an empty file included. An absent file is
      // reported differently, as the next test shows.
      EXPECT_EQ(errorOf(got), errFolder);
    }
  }
  // The loop compares Digest alone, so this checks all four fields together.
  put(doc("31", kDigest, kFolder, ",\"ContentDigest\":\"" + kOther + "\""));
  EXPECT_EQ(readSelection(r).value(), (current{31, kDigest, kFolder, kOther}));
  // "release" and "Release" count as the same member, so 31 followed by 32 gives 32.
  put(doc("31", kDigest, kFolder, ",\"release\":32"));
  EXPECT_EQ(readSelection(r).value().Release, 32u) << "a member given twice: the later stands";
}

TEST_F(Selection, sizeLimitAndEntryKind) {
  const std::string text = doc("31", kDigest, kFolder);
  // Trailing spaces are valid JSON white space, so the two texts differ in length alone: 1024
  // bytes are read, 1025 are refused.
  put(text + std::string(1024 - text.size(), ' '));
  EXPECT_TRUE(readSelection(r));
  put(text + std::string(1025 - text.size(), ' '));
  EXPECT_EQ(errorOf(readSelection(r)), errFolder);

  // These calls return an error value, so false means success. With the entry gone the answer is
  // "does not exist", which callers can tell from a bad record.
  ASSERT_FALSE(r.remove("active.json"));
  EXPECT_TRUE(notExist(errorOf(readSelection(r))));
  ASSERT_FALSE(r.makeFolder("active.json", 0700));
  EXPECT_EQ(errorOf(readSelection(r)), errFolder);
  ASSERT_FALSE(r.remove("active.json"));

  // The link leads to a valid record inside the same folder, so the refusal is due to the link
  // itself.
  test::writeFile(dir.file("elsewhere.json"), text);
  const auto link = test::makeLink(dir.file("elsewhere.json"), dir.file("active.json"), false);
  if (!link) GTEST_SKIP() << test::kNoLinks;
  EXPECT_EQ(errorOf(readSelection(r)), errFolder);
}

struct Activation : Selection {
  // An installation of this folder on `ctx`, with target release 33.
  std::unique_ptr<installation> engine(const context& ctx = context::background()) {
    // Opens a second root on the folder that r also covers, so r can read what the installation
    // writes. If the open fails, an empty root is passed on instead of dereferencing the failed
    // result.
    auto opened = root::open(dir.path());
    EXPECT_TRUE(opened);
    auto made = std::make_unique<installation>(runSetup{.root = opened ? std::move(*opened) : root(), .ctx = ctx});
    auto target = std::make_shared<release>();
    target->Release = 33;
    // Has the same input as kDigest, so the written Digest can be compared with that constant.
    target->digest = sha256Of("release body");
    made->target = target;
    return made;
  }
  void SetUp() override {
    // The base set-up has to run before engine() opens the folder.
    Selection::SetUp();
    inst = engine();
  }
  std::unique_ptr<installation> inst;
};

TEST_F(Activation, writesTheTargetInTheCompactForm) {
  // Release and Digest of the argument are replaced by the target's.
  ASSERT_FALSE(inst->activate(current{5, "junk", kFolder, ""}));
  // An empty ContentDigest is left out of the text altogether, not written as an empty string.
  EXPECT_EQ(written(), "{\"Release\":33,\"Digest\":\"" + kDigest + "\",\"Folder\":\"" + kFolder + "\"}");
  EXPECT_EQ(inst->selected, (current{33, kDigest, kFolder, ""}));
  EXPECT_EQ(readSelection(r).value(), inst->selected);

  // Replaces the record written above, this time with a content digest.
  ASSERT_FALSE(inst->activate(current{0, "", "client-7-00000000000000aa", kOther}));
  EXPECT_EQ(written(), "{\"Release\":33,\"Digest\":\"" + kDigest + "\",\"Folder\":\"client-7-00000000000000aa\"," +
                           "\"ContentDigest\":\"" + kOther + "\"}");
  EXPECT_EQ(readSelection(r).value(), inst->selected);
}

TEST_F(Activation, aFailedActivationKeepsTheEarlierSelection) {
  ASSERT_FALSE(inst->activate(current{0, "", kFolder, ""}));
  const std::string before = written();
  const current kept = inst->selected;

  const context cancelled = context::background().withCancel();
  cancelled.cancel();
  const auto stopped = engine(cancelled);
  // The second installation gets the earlier record by hand, so a change made by the cancelled
  // call would show.
  stopped->selected = kept;
  EXPECT_EQ(stopped->activate(current{0, "", "client-8-00000000000000aa", ""}), errCanceled);
  EXPECT_EQ(stopped->selected, kept);

  // Takes the target away and keeps it for the last part of the test. Activation without a target
  // must report an error.
  const auto target = std::exchange(inst->target, nullptr);
  EXPECT_TRUE(inst->activate(current{0, "", "client-8-00000000000000aa", ""}));

  EXPECT_EQ(written(), before);
  EXPECT_EQ(inst->selected, kept);
  EXPECT_EQ(readSelection(r).value(), kept);

  // A write that fails at the rename keeps the record in memory and leaves no
  // temporary file in the managed folder.
  ASSERT_FALSE(r.remove("active.json"));
  // A folder that is not empty now holds the name, so the final rename cannot succeed.
  test::makeDirs(dir.file("active.json/x"));
  inst->target = target;
  EXPECT_TRUE(inst->activate(current{0, "", "client-8-00000000000000aa", ""}));
  EXPECT_EQ(inst->selected, kept);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".part-")) << e.path();
  }
}

#ifndef _WIN32
// The folder's flush fails after "active.json" has taken its new name: the new record
// stands on disk and in memory, and the error says that its durability is unknown. The
// file's flush fails before the rename: neither changes.
TEST_F(Selection, aFailedFlushKeepsTheRecordWithTheDisk) {
  const std::string next = "client-8-00000000000000aa";
  struct row {
    const char* name;
    int failing;  // which fsync of the run fails
    // The folder case expects a wrapping error with the injected EIO as its cause, the file case
    // the bare EIO.
    std::string err;
    std::string now;
  };
  const row rows[] = {
      {"the folder after the rename", 2, "orvane.root:2<-generic:5", next},
      {"the file before the rename", 1, "generic:5", kFolder},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    // Restores the old record before each run, since the first row leaves the new one on disk.
    put(doc("31", kDigest, kFolder));
    // "when=N" makes strace fail the Nth fsync alone: the first is the file's, the second the
    // folder's.
    auto run = test::traceFileCalls(dir.path(), test::helperPath("commit_probe"), {dir.path(), "activate", next},
                                    {"-e", "inject=fsync:error=EIO:when=" + std::to_string(c.failing)});
    if (!run) GTEST_SKIP() << "strace cannot run here";
    // Memory and disk are compared with the same expected folder, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(run->out, "err=" + c.err + "\nselected=" + c.now + "\ndisk=" + c.now + "\n");
  }
}
#endif

}  // namespace
}  // namespace orvane
