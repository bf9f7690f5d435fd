// The mistakes publishers make, as the tool meets them: what it says (one line, the
// cause first) and the feed folder afterwards, byte for byte as before; and the key's
// ways in (standard input, a passphrase).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "launcher/player.h"
#include "tests/feed_tool_fixture.h"
#include "tests/support/feed_publisher.h"
#include "tools/feed/feed_tool.h"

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

// A feed of releases 26, 27 and 28 (a large file among them, as two block objects), and
// a second key that never published to it.
struct Mistakes : Publisher {
  std::string pristine = dir.file("feed-as-published");
  std::string release26, release27;  // release.json of 26 and of 27
  std::string otherKey = dir.file("other.key");
  std::string encryptedKey = dir.file("encrypted.key");
  std::optional<feedtool::folderLock> held;  // as a publish or upload that runs holds it

  void SetUp() override {
    Publisher::SetUp();
    file("data.grf", test::repeated("data.grf", 257));
    for (const std::uint32_t n : {26u, 27u, 28u}) {
      const run r = publish(n);
      ASSERT_EQ(r.status, 0u) << r.err;
      if (n == 26) release26 = test::readFile(joinPath(feedDir, "release.json"));
      if (n == 27) release27 = test::readFile(joinPath(feedDir, "release.json"));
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

// Each mistake, what the tool says (one line, the cause first; for scripts, its code),
// and what the feed folder and the remote (a folder that holds the upload of release 28)
// hold afterwards: byte for byte what they held before, unless the case says otherwise.
TEST_F(Mistakes, EachIsRefusedWithItsCauseAndTheFeedStaysByteForByte) {
  const std::string otherPublic = publicBase64(tool(dir, {"public", otherKey}).out);
  ASSERT_TRUE(otherPublic.starts_with("MCowBQYDK2VwAyEA")) << otherPublic;
  const std::string feedShown = fs::path(feedDir).lexically_normal().string();
  test::writeFile(dir.file("rclone.conf"), "");
  test::scopedEnv config("RCLONE_CONFIG", dir.file("rclone.conf"));
  test::scopedEnv retries("RCLONE_RETRIES", "1");
  test::scopedEnv deadType("RCLONE_CONFIG_ORVANEDEAD_TYPE", "webdav");
  test::scopedEnv deadUrl("RCLONE_CONFIG_ORVANEDEAD_URL", "http://127.0.0.1:1");  // nothing listens there
  const std::string remote = dir.file("remote"), pristineRemote = dir.file("remote-as-uploaded");
  const std::string fresh = dir.file("fresh-feed");
  {
    const run up = tool(dir, {"upload", "--key-hex", keyHex, feedDir, remote});
    ASSERT_EQ(up.status, 0u) << up.err;
    fs::copy(remote, pristineRemote, fs::copy_options::recursive);
  }
  struct mistake {
    std::string name;
    std::function<void(Mistakes&)> change;  // the feed folder, the remote or the key, before the command
    std::function<std::vector<std::string>(Mistakes&)> command;
    std::string says;  // the error line's beginning; with status 0, a line of the report
    std::string code = {};  // the JSON error's code
    std::uint32_t status = 1;
    std::function<void(Mistakes&)> after = nullptr;  // what the feed holds afterwards; none: as before
  };
  const auto publish29 = [](Mistakes& m) { return m.publishArgs(29); };
  const auto checkFolder = [](Mistakes& m) { return std::vector<std::string>{"check", "--key", m.key, m.feedDir}; };
  const auto uploadWith = [remote](const std::string& folder, const std::string& k) {
    return [=](Mistakes& m) { return std::vector<std::string>{"upload", "--key", k.empty() ? m.key : k, folder, remote}; };
  };
  const auto uploadFolder = uploadWith(feedDir, "");
  const auto corrupt = [](const std::string& path) {
    std::string bytes = test::readFile(path);
    bytes[bytes.size() / 2] ^= 1;
    test::writeFile(path, bytes);
  };
  const auto firstObject = [](Mistakes& m) {
    return fs::directory_iterator(joinPath(m.feedDir, "objects"))->path().string();
  };
  const auto checkDeep = [](std::uint32_t n) {
    return [n](Mistakes& m) {
      const run c = tool(m.dir, {"check", "--deep", "--key", m.key, "--expect", std::to_string(n), m.feedDir, "player"});
      EXPECT_EQ(c.status, 0u) << c.err;
    };
  };
  const std::vector<mistake> cases = {
      {"another key than the one that signed the current release", nullptr,
       [](Mistakes& m) { return m.publishWith(m.otherKey, 29); },
       "the feed's current release 28 was not signed by the key " + otherKey + " (public key " + otherPublic + ")", "other-key"},
      {"release.json of 26 put back, 27 published again",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); },
       [](Mistakes& m) { return m.publishArgs(27); },
       "release 27 is not above releases/28, which the feed holds already (its release.json names 26)", "release-number"},
      {"release.json of 26 put back, 28 published again",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); },
       [](Mistakes& m) { return m.publishArgs(28); }, "release 28 is not above releases/28", "release-number"},
      {"release.json deleted, 25 published",
       [](Mistakes& m) { fs::remove(m.feedFile("release.json")); }, [](Mistakes& m) { return m.publishArgs(25); },
       "release 25 is not above releases/28, which the feed holds already (it has no release.json)", "release-number"},
      {"a published release folder left above the current one (release.json of 28 replaced by 27's)",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release27); },
       [](Mistakes& m) { return m.publishArgs(28); }, "release 28 is not above releases/28", "release-number"},
      {"the current release's signature gone",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/release.sig")); }, publish29,
       feedShown + "/releases/28/release.sig cannot be read (", "other-key"},
      {"the key readable by its group",
       [](Mistakes& m) { ::chmod(m.key.c_str(), 0640); }, publish29,
       "the key " + key + " is open to group or others (permission 0640); whoever reads it can publish to every "
       "player: run chmod 600 " + key, "key"},
      {"a key with a passphrase and no option naming it", nullptr,
       [](Mistakes& m) { return m.publishWith(m.encryptedKey, 29); },
       "the key " + encryptedKey + " is protected by a passphrase: name it with --passphrase-file FILE or --passphrase-env NAME", "key"},
      {"the wrong passphrase",
       [](Mistakes& m) { test::writeFile(m.dir.file("wrong"), "incorrect horse\n"); },
       [](Mistakes& m) { return m.publishWith(m.encryptedKey, 29, {"--passphrase-file", m.dir.file("wrong")}); },
       "the passphrase given does not open the key " + encryptedKey, "key"},
      {"check: the Windows core launcher missing",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/files/Orvane-Core-windows-386.exe")); }, checkFolder,
       "releases/28/files/Orvane-Core-windows-386.exe: missing from the feed folder", "refused"},
      {"check: release.json behind releases/",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release26); }, checkFolder,
       "release.json names release 26, but the feed folder holds releases/28: players already on 28 get the \"new "
       "version\" message and cannot play; publish 29", "ahead"},
      {"check: a key that did not sign the feed", nullptr,
       [](Mistakes& m) { return std::vector<std::string>{"check", "--key", m.otherKey, m.feedDir}; },
       "the signature does not verify under this key (releases/28/release.sig over release.json: another key signed "
       "it, or one of the two was changed); the program's bootstrap rules refuse it", "refused"},
      {"check: the signature missing",
       [](Mistakes& m) { fs::remove(m.feedFile("releases/28/release.sig")); }, checkFolder,
       feedShown + "/releases/28/release.sig: missing from the feed folder; the program's bootstrap rules refuse it, "
       "and a player sees: " + errVerify.message() + "\n", "refused"},
      {"check: a private key copied into the feed folder",
       [](Mistakes& m) { test::put(m.feedFile("keys/feed.key"), test::readFile(m.key)); }, checkFolder,
       feedShown + "/keys/feed.key holds a PRIVATE KEY", "private-key"},
      // A publish killed before its commit: a release folder with no signature.
      {"check: a killed publish's release folder above the current one",
       [](Mistakes& m) { test::put(m.feedFile("releases/29/files/Setup.exe"), "x"); }, checkFolder,
       "  unfinished releases/29: an interrupted publish (release.json never named it)", "", 0},
      {"publish: the number of a killed publish",
       [](Mistakes& m) {
         test::put(m.feedFile("releases/29/files/Setup.exe"), "half");
         test::put(m.feedFile("releases/29/files/.part-00112233445566aa"), "half");
       },
       publish29, "  unfinished releases/29 of an interrupted publish of this release removed first", "", 0, checkDeep(29)},
      // A game file whose name has the temporary files' form is the release's own.
      {"publish: a game file named like a temporary file, then the next release",
       [](Mistakes& m) { m.file("data/.part-00000000000000ff", "a game file"); }, publish29,
       "published release 29", "", 0,
       [](Mistakes& m) {
         const run next = m.publish(30);
         EXPECT_EQ(next.status, 0u) << next.err;
         EXPECT_FALSE(next.out.find("leftovers") != std::string::npos) << next.out;
         EXPECT_EQ(test::readFile(m.feedFile("releases/29/files/data/.part-00000000000000ff")), "a game file");
         EXPECT_EQ(test::readFile(m.feedFile("releases/30/files/data/.part-00000000000000ff")), "a game file");
         const run c = tool(m.dir, {"check", "--deep", "--key", m.key, "--expect", "30", m.feedDir, "player"});
         EXPECT_EQ(c.status, 0u) << c.err;
         EXPECT_EQ(c.out.find("leftover"), std::string::npos) << c.out;
       }},
      // Uploads: the remote holds release 28 of this key.
      {"upload: a feed folder behind the remote (release.json of 27 put back)",
       [](Mistakes& m) { test::writeFile(m.feedFile("release.json"), m.release27); }, uploadFolder,
       remote + " holds release 28, above the feed folder's release 27: players already on 28 would get the \"new "
       "version\" message", "remote-ahead"},
      {"upload: a fresh folder of another key over the remote",
       [fresh](Mistakes& m) {
         std::vector<std::string> args = m.publishWith(m.otherKey, 50);
         *(std::find(args.begin(), args.end(), "--feed") + 1) = fresh;
         ASSERT_EQ(tool(m.dir, args).status, 0u);
       },
       uploadWith(fresh, otherKey), remote + " holds release 28, which does not verify under the players' key", "remote-other-key",
       1, [fresh](Mistakes&) { EXPECT_TRUE(fs::exists(joinPath(fresh, "releases/50/release.sig"))); }},
      {"upload: the remote's release number with other content",
       [fresh](Mistakes& m) {
         std::vector<std::string> args = m.publishArgs(28, {"--notice", "Another notice"});
         *(std::find(args.begin(), args.end(), "--feed") + 1) = fresh;
         ASSERT_EQ(tool(m.dir, args).status, 0u);
       },
       uploadWith(fresh, ""), remote + " holds release 28 with another release.json than the feed folder's", "remote-same-number"},
      {"upload: without the players' key", nullptr,
       [remote](Mistakes& m) { return std::vector<std::string>{"upload", m.feedDir, remote}; },
       "upload needs the players' key", "usage", 2},
      {"upload: release.json edited by hand",
       [](Mistakes& m) {
         std::string body = test::readFile(m.feedFile("release.json"));
         body[body.find("Welcome")] = 'w';
         test::writeFile(m.feedFile("release.json"), body);
       },
       uploadFolder, "release 28 of the feed folder does not verify under the players' key", "signature"},
      {"upload: a payload file corrupted at the same size",
       [corrupt](Mistakes& m) { corrupt(m.feedFile("releases/28/files/Setup.exe")); }, uploadFolder,
       feedShown + "/releases/28/files/Setup.exe: other content than release.json names", "mismatch"},
      {"upload: a block object corrupted at the same size",
       [corrupt, firstObject](Mistakes& m) { corrupt(firstObject(m)); }, uploadFolder,
       feedShown + "/objects/", "mismatch"},
      {"upload: a private key copied into the feed folder",
       [](Mistakes& m) { test::put(m.feedFile("feed.key"), test::readFile(m.key)); }, uploadFolder,
       feedShown + "/feed.key holds a PRIVATE KEY", "private-key"},
      {"upload: while a publish runs",
       [](Mistakes& m) {
         auto lock = feedtool::lockFolder(m.feedDir, "publish");
         ASSERT_TRUE(lock.has_value());
         m.held.emplace(std::move(*lock));
       },
       uploadFolder, "another upload or a publish of " + feedShown + " is running", "busy"},
      {"upload: a remote that refuses connections", nullptr,
       [](Mistakes& m) { return std::vector<std::string>{"upload", "--key", m.key, m.feedDir, "orvanedead:"}; },
       "cannot compare the feed folder with the remote orvanedead: (rclone ended with status ", "remote"},
  };
  for (const mistake& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [from, to] : {std::pair{pristine, feedDir}, std::pair{pristineRemote, remote}}) {
      fs::remove_all(to);
      fs::copy(from, to, fs::copy_options::recursive);
    }
    fs::remove_all(fresh);
    ::chmod(key.c_str(), 0600);
    if (c.change) c.change(*this);
    const test::snapshot before = snap(feedDir), remoteBefore = snap(remote);
    std::vector<std::string> args = c.command(*this);
    if (c.status != 0) args.push_back("--json");
    const run r = tool(dir, args);
    held.reset();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find(" accepted ("), std::string::npos) << r.out;
      EXPECT_TRUE(r.err.starts_with("orvane-feed: " + c.says)) << r.err;
      if (c.status == 1) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
      const auto errors = test::feedtool::ofType(test::feedtool::jsonLines(r.out), "error");
      ASSERT_EQ(errors.size(), 1u) << r.out;
      EXPECT_EQ(errors[0].value("code", ""), c.code) << r.out;
    }
    if (c.after) {
      c.after(*this);
    } else {
      EXPECT_EQ(snap(feedDir), before);
    }
    EXPECT_EQ(snap(remote), remoteBefore);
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
