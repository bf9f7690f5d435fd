// Block download on real folders against the scripted feed: blocks taken from the old
// copy at either candidate offset, from the store and from the feed, the accounting of
// what was fetched, cancellation and resumption, and entries that cannot be trusted.
#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/feed.h"
#include "launcher/player.h"
#include "platform/crypto.h"
#include "tests/support/fs.h"
#include "tests/support/published_feed.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;

// Names the folder that stands for the installed release. Tests put it in the engine's selection
// by hand, since obtainBlocks runs here without changed or patch before it.
constexpr const char* kOldFolder = "client-1-0123456789abcdef";

// A full block: 256 patterns of 64 KiB make 16 MiB, so contents joined from these fall on block
// boundaries.
std::string block(std::string_view seed) { return test::repeated(seed, 256); }
// Three patterns, 192 KiB, for the last block of a file, which may be shorter than the rest.
std::string shortBlock(std::string_view seed) { return test::repeated(seed, 3); }

struct BlocksTest : ::testing::Test {
  test::publishedFeed pf;
  test::tempDir dir;
  feed f;
  std::unique_ptr<installation> i;
  // Declared after dir and so destroyed before it: the links are gone when the temporary folder is
  // taken down.
  std::vector<test::madeEntry> links;

  void SetUp() override {
    ASSERT_TRUE(pf.server.ok());
    f = pf.client();
    i = test::engineOn(dir.path(), f);
  }
  std::string at(std::string_view rel) const { return joinPath(dir.path(), std::string(rel)); }

  // The old copy of "big.bin" in the selected folder.
  void oldCopy(const std::string& content) {
    test::makeDirs(at(kOldFolder));
    test::writeFile(at(std::string(kOldFolder) + "/big.bin"), content);
    // The selection is set on the present engine only and no active.json is written. A test that
    // replaces i must do so before it calls this, as the cancellation test does.
    i->selected.Folder = kOldFolder;
  }
  // Offers every block of the content under its own digest. The last substr comes out short by
  // itself: for two full blocks and 192 KiB, k takes 0, 16 MiB and 32 MiB.
  void serveAll(const std::string& content) {
    for (std::size_t k = 0; k < content.size(); k += static_cast<std::size_t>(kBlockSize)) {
      pf.serveBlock(std::string_view(content).substr(k, static_cast<std::size_t>(kBlockSize)));
    }
  }
  Error build(const std::string& content) {
    const entry e = test::fileEntry("big.bin", content);
    // The total that progress reports carry. It has to be set here because no patch run works out
    // a plan for this engine.
    i->planned = e.Bytes;
    return i->obtainBlocks("staged/big.bin", e, test::blockList(content));
  }
  std::string objectOf(std::string_view content) { return "/objects/" + digestText(sha256Of(content)) + ".bin"; }
  // A store folder that was never made counts as empty, and is_empty is asked only when the path
  // exists.
  bool storeEmpty() { return !fs::exists(at(".blocks")) || fs::is_empty(at(".blocks")); }
};

// The old copy is one pattern longer than the new file, so blocks match at equal offsets and not
// at equal distances from the end, which lie 64 KiB further on. fetched counts bytes from whatever
// source, received those from the feed.
TEST_F(BlocksTest, AllBlocksAtTheSameOffsetsOfTheOldCopyNeedNoRequest) {
  const std::string content = block("a") + block("b") + shortBlock("c");
  oldCopy(content + test::pattern("removed at the end"));
  ASSERT_FALSE(build(content));
  EXPECT_TRUE(test::payloadRequests(pf.server).empty());
  EXPECT_EQ(i->received, 0);
  EXPECT_TRUE(i->downloaded.empty());
  EXPECT_EQ(i->fetched, std::ssize(content));
  EXPECT_EQ(test::readFile(at("staged/big.bin")), content);
  EXPECT_TRUE(storeEmpty());
}

// The new file is 64 KiB longer. Its block at 16 MiB therefore stands in the old copy at 16 MiB
// less 64 KiB, and its last block, now 256 KiB, at 32 MiB less 64 KiB. The first block holds the
// inserted data and would start before the old file does, so it is the one request.
TEST_F(BlocksTest, DataInsertedAtTheStartIsFoundAtTheSameDistanceFromTheEnd) {
  const std::string old = block("a") + block("b") + shortBlock("c");
  const std::string content = test::pattern("inserted") + old;
  oldCopy(old);
  serveAll(content);
  ASSERT_FALSE(build(content));
  EXPECT_EQ(test::payloadRequests(pf.server), std::vector<std::string>{objectOf(content.substr(0, kBlockSize))});
  EXPECT_EQ(i->received, kBlockSize);
  EXPECT_EQ(i->downloaded, std::vector<std::string>{"big.bin"});
  EXPECT_EQ(test::readFile(at("staged/big.bin")), content);
}

TEST_F(BlocksTest, ShortLastBlockAndADigestTwiceFromTheFeed) {
  const std::string a = block("a");
  const std::string c = shortBlock("c");
  const std::string content = a + a + c;
  serveAll(content);
  std::vector<std::int64_t> reported;
  runSetup setup = test::setupOn(dir.path(), f);
  setup.report = [&](const std::string& name, std::int64_t done, std::int64_t planned) {
    EXPECT_EQ(name, "big.bin");
    EXPECT_EQ(planned, std::ssize(content));
    reported.push_back(done);
  };
  i = std::make_unique<installation>(std::move(setup));
  ASSERT_FALSE(build(content));
  // The repeated block is fetched once and found in the store the second time.
  EXPECT_EQ(test::payloadRequests(pf.server), (std::vector<std::string>{objectOf(a), objectOf(c)}));
  EXPECT_EQ(i->received, std::ssize(a) + std::ssize(c));
  EXPECT_EQ(test::readFile(at("staged/big.bin")), content);
  EXPECT_TRUE(storeEmpty());
  ASSERT_FALSE(reported.empty());
  // Sorted allows equal neighbours: progress may repeat a value but may not go back.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // The last report reaches the full 32 MiB + 192 KiB although 16 MiB + 192 KiB came from the
  // feed, because a block found in the store counts as done too.
  EXPECT_EQ(reported.back(), std::ssize(content));
}

TEST_F(BlocksTest, AStaleStoreFileIsNotUsedAndIsRemoved) {
  const std::string a = block("a");
  const std::string content = a + shortBlock("new");
  oldCopy(a + shortBlock("old"));
  serveAll(content);
  test::makeDirs(at(".blocks"));
  // The name is the digest of the wanted block but the bytes are others, so a store file has to be
  // judged by its content and not by its name.
  test::writeFile(at(".blocks/" + digestText(sha256Of(a))), block("stale"));
  ASSERT_FALSE(build(content));
  EXPECT_EQ(test::payloadRequests(pf.server), std::vector<std::string>{objectOf(shortBlock("new"))});
  EXPECT_EQ(test::readFile(at("staged/big.bin")), content);
  EXPECT_TRUE(storeEmpty());
}

TEST_F(BlocksTest, CancelledBetweenBlocksThenResumedFromTheStore) {
  const std::string b0 = block("first");
  const std::string b1 = block("second");
  const std::string last = shortBlock("third");
  const std::string content = b0 + b1 + last;
  const context cancellable = context::background().withCancel();
  runSetup setup = test::setupOn(dir.path(), f);
  setup.ctx = cancellable;
  setup.report = [&](const std::string&, std::int64_t done, std::int64_t) {
    // Done reaches two blocks once b0 has come from the feed and b1 from the old copy, so the
    // cancel falls before the last block is asked for.
    if (done >= 2 * kBlockSize) cancellable.cancel();
  };
  i = std::make_unique<installation>(std::move(setup));
  // Same size as the new file, so that only block 1 is found in it.
  oldCopy(block("other") + b1 + shortBlock("other"));
  serveAll(content);
  EXPECT_EQ(build(content), errCanceled);
  EXPECT_EQ(test::payloadRequests(pf.server), std::vector<std::string>{objectOf(b0)});
  // The block that did arrive is not counted, because the file was not finished. It stays in the
  // store for the next attempt.
  EXPECT_EQ(i->received, 0);
  EXPECT_FALSE(fs::exists(at("staged/big.bin")));

  // A fresh engine knows nothing of the first attempt except what is on disk. That b0 is not
  // requested again shows that it was read back from the store.
  auto resumed = test::engineOn(dir.path(), f);
  resumed->selected.Folder = kOldFolder;
  const entry e = test::fileEntry("big.bin", content);
  ASSERT_FALSE(resumed->obtainBlocks("staged/big.bin", e, test::blockList(content)));
  EXPECT_EQ(test::payloadRequests(pf.server), (std::vector<std::string>{objectOf(b0), objectOf(last)}));
  EXPECT_EQ(resumed->received, std::ssize(last));
  EXPECT_EQ(test::readFile(at("staged/big.bin")), content);
}

TEST_F(BlocksTest, EntriesThatCannotBeTrusted) {
  const std::string content = block("a") + shortBlock("b");
  serveAll(content);
  const std::string storeFile = ".blocks/" + digestText(sha256Of(block("a")));
  struct row {
    const char* name;
    std::function<bool(BlocksTest&)> setup;
  };
  const std::vector<row> rows = {
      {"the block store is a link",
       [](BlocksTest& t) {
         test::makeDirs(t.at("elsewhere"));
         auto made = test::makeLink(t.at("elsewhere"), t.at(".blocks"), true);
         if (made) t.links.push_back(std::move(*made));
         return made.has_value();
       }},
      {"a folder at a store file's path",
       [&](BlocksTest& t) {
         // An empty folder under the digest's name is an entry of the wrong kind, not an absent
         // block, so the engine must stop instead of turning to the feed.
         test::makeDirs(t.at(storeFile));
         return true;
       }},
      {"the old copy is a folder",
       [](BlocksTest& t) {
         test::makeDirs(t.at(std::string(kOldFolder) + "/big.bin"));
         t.i->selected.Folder = kOldFolder;
         return true;
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The last row's link goes first, then the folders, and a new engine drops the selection a row
    // may have set. Without this one row's entries would decide the next row's result.
    links.clear();
    fs::remove_all(at(".blocks"));
    fs::remove_all(at(kOldFolder));
    i = test::engineOn(dir.path(), f);
    // A row whose link cannot be made on this platform is passed over.
    if (!r.setup(*this)) continue;
    EXPECT_EQ(build(content), errFolder);
    EXPECT_TRUE(test::payloadRequests(pf.server).empty());
    EXPECT_FALSE(fs::exists(at("staged/big.bin")));
  }
}

}  // namespace
}  // namespace orvane
