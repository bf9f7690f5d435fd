// The mistakes publishers make, as the tool meets them: what it says (one line, the
// cause first) and the feed folder afterwards, byte for byte as before; and the key's
// ways in (standard input, a passphrase).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "launcher/player.h"
#include "tests/support/feed_publisher.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::joinPath;
using test::Publisher;
using test::run;
using test::snap;
using test::tool;

std::string publicBase64(const std::string& publicOut) {
  const std::size_t begin = publicOut.find('\n') + 1;
  return publicOut.substr(begin, publicOut.find('\n', begin) - begin);
}

// A feed of releases 26, 27 and 28, and a second key that never published to it.
struct Mistakes : Publisher {
  std::string pristine = dir.file("feed-as-published");
  std::string release26;  // release.json of 26
  std::string otherKey = dir.file("other.key");
  std::string encryptedKey = dir.file("encrypted.key");

  void SetUp() override {
    Publisher::SetUp();
    for (const std::uint32_t n : {26u, 27u, 28u}) {
      const run r = publish(n);
      ASSERT_EQ(r.status, 0u) << r.err;
      if (n == 26) release26 = test::readFile(joinPath(feedDir, "release.json"));
    }
    fs::copy(feedDir, pristine, fs::copy_options::recursive);
    ASSERT_EQ(tool(dir, {"keygen", otherKey}).status, 0u);
    test::writeFile(dir.file("passphrase"), "correct horse\n");
    test::spawnOptions quiet;
    ASSERT_EQ(test::runProgram("/usr/bin/openssl", {"pkey", "-in", key, "-aes256", "-passout", "file:" + dir.file("passphrase"),
                                                    "-out", encryptedKey}, quiet).value_or(255),
              0u);
    ::chmod(encryptedKey.c_str(), 0600);
  }
  std::vector<std::string> publishWith(const std::string& k, std::uint32_t n, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = publishArgs(n, std::move(extra));
    *(std::find(args.begin(), args.end(), "--key") + 1) = k;
    return args;
  }
  std::string feedFile(const std::string& path) const { return joinPath(feedDir, path); }
};

TEST_F(Mistakes, EachIsRefusedWithItsCauseAndTheFeedStaysByteForByte) {
  const std::string otherPublic = publicBase64(tool(dir, {"public", otherKey}).out);
  ASSERT_TRUE(otherPublic.starts_with("MCowBQYDK2VwAyEA")) << otherPublic;
  struct mistake {
    std::string name;
    std::function<void(Mistakes&)> change;  // the feed folder or the key, before the command
    std::function<std::vector<std::string>(Mistakes&)> command;
    std::string says;  // the line's beginning
  };
  const auto publish29 = [](Mistakes& m) { return m.publishArgs(29); };
  const auto checkFolder = [](Mistakes& m) { return std::vector<std::string>{"check", "--key", m.key, m.feedDir}; };
  const std::vector<mistake> cases = {
      {"another key than the one that signed the current release", nullptr,
       [](Mistakes& m) { return m.publishWith(m.otherKey, 29); },
       "the feed's current release 28 was not signed by the key " + otherKey + " (public key " + otherPublic + ")"},
      {"release.json of 26 put back, 27 published again",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); },
       [](Mistakes& m) { return m.publishArgs(27); },
       "release 27 is not above releases/28, which the feed holds already (its release.json names 26)"},
      {"release.json of 26 put back, 28 published again",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); },
       [](Mistakes& m) { return m.publishArgs(28); }, "release 28 is not above releases/28"},
      {"release.json deleted, 25 published",
       [](Mistakes& m) { fs::remove(m.feedFile("release.json")); }, [](Mistakes& m) { return m.publishArgs(25); },
       "release 25 is not above releases/28, which the feed holds already (it has no release.json)"},
      {"a release folder left above the current one",
       [](Mistakes& m) { test::put(m.feedFile("releases/29/files/Setup.exe"), "x"); }, publish29,
       "release 29 is not above releases/29"},
      {"the current release's signature gone",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/release.sig")); }, publish29,
       fs::path(feedDir).lexically_normal().string() + "/releases/28/release.sig cannot be read ("},
      {"the key readable by its group",
       [](Mistakes& m) { ::chmod(m.key.c_str(), 0640); }, publish29,
       "the key " + key + " is open to group or others (permission 0640); whoever reads it can publish to every "
       "player: run chmod 600 " + key},
      {"a key with a passphrase and no option naming it", nullptr,
       [](Mistakes& m) { return m.publishWith(m.encryptedKey, 29); },
       "the key " + encryptedKey + " is protected by a passphrase: name it with --passphrase-file FILE or --passphrase-env NAME"},
      {"the wrong passphrase",
       [](Mistakes& m) { test::writeFile(m.dir.file("wrong"), "incorrect horse\n"); },
       [](Mistakes& m) { return m.publishWith(m.encryptedKey, 29, {"--passphrase-file", m.dir.file("wrong")}); },
       "the passphrase given does not open the key " + encryptedKey},
      {"check: the Windows core launcher missing",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/files/Orvane-Core-windows-386.exe")); }, checkFolder,
       "releases/28/files/Orvane-Core-windows-386.exe: missing from the feed folder"},
      {"check: release.json behind releases/",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); }, checkFolder,
       "release.json names release 26, but the feed folder holds releases/28: players already on 28 get the \"new "
       "version\" message and cannot play; publish 29"},
      {"check: a key that did not sign the feed", nullptr,
       [](Mistakes& m) { return std::vector<std::string>{"check", "--key", m.otherKey, m.feedDir}; },
       "the signature does not verify under this key (releases/28/release.sig over release.json: another key signed "
       "it, or one of the two was changed); the program's bootstrap rules refuse it"},
      {"check: the signature missing",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/release.sig")); }, checkFolder,
       fs::path(feedDir).lexically_normal().string() + "/releases/28/release.sig: missing from the feed folder; the "
       "program's bootstrap rules refuse it, and a player sees: " + errVerify.message() + "\n"},
  };
  for (const mistake& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(feedDir);
    fs::copy(pristine, feedDir, fs::copy_options::recursive);
    ::chmod(key.c_str(), 0600);
    if (c.change) c.change(*this);
    const test::snapshot before = snap(feedDir);
    const run r = tool(dir, c.command(*this));
    EXPECT_EQ(r.status, 1u) << r.out;
    EXPECT_EQ(r.out.find(" accepted ("), std::string::npos) << r.out;
    EXPECT_TRUE(r.err.starts_with("orvane-feed: " + c.says)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snap(feedDir), before);
  }

  // The way out of the first three: a number above every release folder, with the key
  // that signed them.
  fs::remove_all(feedDir);
  fs::copy(pristine, feedDir, fs::copy_options::recursive);
  test::writeFile(feedFile("release.json"), release26);
  const run fixed = publish(29);
  EXPECT_EQ(fixed.status, 0u) << fixed.err;
  EXPECT_EQ(tool(dir, {"check", "--key", key, "--expect", "29", feedDir}).status, 0u);
}

// What an HTTPS feed shows the tool when it fails: the cause comes first, the player's
// message after it.
TEST_F(Mistakes, CheckOverHttpsNamesThePathTheStatusAndTheTlsCause) {
  struct failing {
    std::string name;
    test::listenerKind kind;
    std::function<void(Mistakes&, test::feedServer&)> change;  // after the feed is served
    std::vector<std::string> args;
    std::string says;    // the line's beginning, after the origin
    std::string player;  // the player's text that follows, if any
  };
  const auto unserved = [](const std::string& path) {
    return [path](Mistakes&, test::feedServer& s) { s.script(path, {{"status", 404}}); };
  };
  const std::vector<failing> cases = {
      {"a CA that the machine does not trust", test::listenerKind::untrusted, nullptr, {},
       "/release.json: TLS: untrusted CA: the certificate's issuer", playerError(errOffline)},
      {"a certificate for another name", test::listenerKind::otherHost, nullptr, {},
       "/release.json: TLS: wrong name: the certificate is for ", playerError(errOffline)},
      {"an expired certificate", test::listenerKind::expired, nullptr, {}, "/release.json: TLS: expired: the certificate ",
       playerError(errOffline)},
      {"the signature not served", test::listenerKind::trusted, unserved("/releases/28/release.sig"), {},
       "/releases/28/release.sig: HTTP 404 where the program takes 200 only", errVerify.message()},
      {"release.json behind what the publisher expects", test::listenerKind::trusted, nullptr, {"--expect", "29"},
       "the feed's current release is 28, not 29 as --expect names: players already on 29 get the \"new version\" "
       "message and cannot play", ""},
      {"deep: a file not served", test::listenerKind::trusted, unserved("/releases/28/files/Setup.exe"), {"--deep"},
       "releases/28/files/Setup.exe: HTTP 404 where the program takes 200 only", ""},
      {"deep: a file compressed",
       test::listenerKind::trusted,
       [](Mistakes& m, test::feedServer& s) {
         s.script("/releases/28/files/Setup.exe", {{"body", m.contents["Setup.exe"]}, {"encode", "gzip"}});
       },
       {"--deep"}, "releases/28/files/Setup.exe: served with Content-Encoding gzip", ""},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.name);
    test::publishedFeed trusted;
    test::feedServer other(c.kind);
    test::feedServer& server = c.kind == test::listenerKind::trusted ? trusted.server : other;
    ASSERT_TRUE(server.ok());
    if (c.kind == test::listenerKind::trusted) test::serveFolder(trusted, feedDir);
    if (c.change) c.change(*this, server);
    std::vector<std::string> args = {"check", "--key-hex", keyHex};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(server.origin());
    args.push_back("player");
    const run r = tool(dir, args);
    EXPECT_EQ(r.status, 1u) << r.out;
    const bool deep = c.says.starts_with("releases/");
    const std::string line = "orvane-feed: " + (deep || c.says.starts_with("the feed") ? "" : server.origin()) + c.says;
    EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (!c.player.empty()) {
      EXPECT_TRUE(r.err.ends_with("; the program's player rules refuse it, and a player sees: " + c.player + "\n")) << r.err;
    }
  }
}

TEST_F(Mistakes, AKeyFromStandardInputOrOpenedWithAPassphraseSigns) {
  test::spawnOptions streams;
  streams.stdinPath = key;
  streams.stdoutPath = dir.file("out");
  streams.stderrPath = dir.file("err");
  auto fromStdin = test::runProgram(ORVANE_FEED_TOOL, publishWith("-", 29), streams);
  ASSERT_TRUE(fromStdin.has_value());
  EXPECT_EQ(*fromStdin, 0u) << test::readFile(dir.file("err"));

  ::setenv("ORVANE_TEST_PASSPHRASE", "correct horse", 1);
  const run fromEnv = tool(dir, publishWith(encryptedKey, 30, {"--passphrase-env", "ORVANE_TEST_PASSPHRASE"}));
  EXPECT_EQ(fromEnv.status, 0u) << fromEnv.err;
  const run fromFile =
      tool(dir, {"check", "--key", encryptedKey, "--passphrase-file", dir.file("passphrase"), "--expect", "30", feedDir});
  EXPECT_EQ(fromFile.status, 0u) << fromFile.err;
  EXPECT_NE(fromFile.out.find("4 core launchers"), std::string::npos) << fromFile.out;
}

}  // namespace
}  // namespace orvane
