// orvane-feed upload against remotes this machine holds: a local folder, and a WebDAV
// server on loopback (rclone's own) that is stopped in the middle of an upload. rclone
// reads a configuration file of the test's own and remotes from the environment; the
// user's configuration is never read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/feed_tool_fixture.h"
#include "tests/support/published_feed.h"

extern char** environ;

namespace orvane {
namespace {

using namespace test::feedtool;
using nlohmann::json;

// A program in the background, killed and waited for at the end.
class background {
 public:
  background(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&streams, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &streams, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&streams);
  }
  ~background() { stop(); }
  background(const background&) = delete;
  background& operator=(const background&) = delete;

  bool running() const { return pid_ > 0; }
  // Ends it at once, as a crash or a pulled cable would.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Its exit status once it ends by itself.
  std::optional<int> finished() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// rclone's settings for the test: its own (empty) configuration file, and a failure
// that is not retried for long.
struct Uploader : Publisher {
  std::string remoteDir = dir.file("remote");
  scopedEnv config{"RCLONE_CONFIG", dir.file("rclone.conf")};
  scopedEnv retries{"RCLONE_RETRIES", "1"};
  scopedEnv lowRetries{"RCLONE_LOW_LEVEL_RETRIES", "1"};

  void SetUp() override {
    Publisher::SetUp();
    test::writeFile(dir.file("rclone.conf"), "");
  }
  run upload(const std::string& remote, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"upload", "--key-hex", keyHex, feedDir, remote, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(dir, args);
  }
  // The paths an upload sent (or would send), in order.
  static std::vector<std::string> sent(const run& r, std::string_view type) {
    std::vector<std::string> out;
    for (const json& j : ofType(jsonLines(r.out), type)) out.push_back(j["path"]);
    return out;
  }
  // The files of a folder and their contents; of the feed, as an upload sends them:
  // all but the tool's own temporary names.
  static snapshot contentOf(const std::string& folder) {
    snapshot out;
    for (auto& [path, state] : snap(folder)) {
      if (state.first != "(folder)") out[path] = {state.first, {}};
    }
    return out;
  }
  snapshot uploadable() const {
    snapshot out = contentOf(feedDir);
    std::erase_if(out, [](const auto& e) { return has(e.first, ".part-") || e.first.starts_with("notes"); });
    return out;
  }
};

TEST_F(Uploader, AnUploadSendsWhatTheRemoteLacksInTheSafeOrder) {
  file("data.grf", test::repeated("data.grf", 257));  // two block objects
  ASSERT_EQ(publish(30).status, 0u);
  put(joinPath(feedDir, "objects/.part-00112233445566ff"), "a killed publish's");
  put(joinPath(feedDir, "notes/todo.txt"), "the publisher's own");
  // Each rclone run logged, then run.
  const std::string calls = dir.file("rclone-calls.log");
  const std::string wrapper = dir.file("rclone-logged");
  test::writeFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + calls + "'\nexec rclone \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_exec, fs::perm_options::add);
  scopedEnv logged("ORVANE_FEED_RCLONE", wrapper);

  const auto rank = [](const std::string& p) { return p.starts_with("objects/") ? 0 : p == "release.json" ? 2 : 1; };
  const auto inOrder = [&](const std::vector<std::string>& paths) {
    for (std::size_t i = 1; i < paths.size(); ++i) {
      if (rank(paths[i - 1]) > rank(paths[i])) return false;
    }
    return !paths.empty() && paths.back() == "release.json";
  };

  // case: a dry run to a remote that is not there yet lists every file and sends none.
  const run dry = upload(remoteDir, {"--dry-run"});
  ASSERT_EQ(dry.status, 0u) << dry.err;
  const auto wouldSend = sent(dry, "wouldSend");
  EXPECT_EQ(wouldSend.size(), uploadable().size()) << dry.out;
  EXPECT_TRUE(inOrder(wouldSend)) << dry.out;
  EXPECT_FALSE(fs::exists(remoteDir));
  // What is not a feed path stays behind, named.
  const auto drySummary = ofType(jsonLines(dry.out), "summary");
  ASSERT_EQ(drySummary.size(), 1u);
  EXPECT_EQ(drySummary[0]["leftBehind"]["foreign"], json({"notes/todo.txt"}));
  EXPECT_EQ(drySummary[0]["remoteRelease"], nullptr);

  // case: the upload sends exactly that; the remote holds the feed.
  const run first = upload(remoteDir);
  ASSERT_EQ(first.status, 0u) << first.err;
  EXPECT_EQ(sent(first, "sent"), wouldSend);
  EXPECT_EQ(contentOf(remoteDir), uploadable());
  // Objects and releases/ (in batches of what has been hashed), with their cache
  // header, checked on the remote, then release.json, revalidated, sent under a
  // temporary name and moved into place.
  const std::string log = test::readFile(calls);
  const auto line = [&](std::size_t at) { return log.substr(at, log.find('\n', at) - at); };
  const auto firstCopy = log.find("copy " + feedDir), lastCopy = log.rfind("copy " + feedDir);
  const auto check = log.find("check " + feedDir, lastCopy);
  const auto json = log.find("copyto " + joinPath(feedDir, "release.json"));
  ASSERT_NE(firstCopy, std::string::npos) << log;
  ASSERT_NE(check, std::string::npos) << log;
  ASSERT_NE(json, std::string::npos) << log;
  for (auto at = firstCopy; at != std::string::npos && at <= lastCopy; at = log.find("copy " + feedDir, at + 1))
    EXPECT_TRUE(has(line(at), "--header-upload Cache-Control: public, max-age=31536000, immutable")) << log;
  EXPECT_LT(check, json) << log;
  EXPECT_TRUE(has(line(json), "--header-upload Cache-Control: no-cache")) << log;
  EXPECT_TRUE(has(log.substr(json), "moveto ")) << log;

  // case: again: nothing is sent.
  const run again = upload(remoteDir);
  ASSERT_EQ(again.status, 0u) << again.err;
  EXPECT_EQ(sent(again, "sent"), std::vector<std::string>());
  const auto summary = ofType(jsonLines(again.out), "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["releaseJsonCurrent"], true);
  EXPECT_EQ(summary[0]["sent"]["bytes"], 0);

  // case: the next release: its own folder and release.json, no object (data.grf is unchanged).
  file("launch.json", "changed");
  ASSERT_EQ(publish(31).status, 0u);
  const run next = upload(remoteDir);
  ASSERT_EQ(next.status, 0u) << next.err;
  const auto nextSent = sent(next, "sent");
  EXPECT_TRUE(inOrder(nextSent)) << next.out;
  for (const std::string& p : nextSent) EXPECT_TRUE(p == "release.json" || p.starts_with("releases/31/")) << p;
  EXPECT_EQ(contentOf(remoteDir), uploadable());
  EXPECT_EQ(tool(dir, {"check", "--deep", "--key", key, remoteDir, "player"}).status, 0u);
}

// A server that takes the connection and never answers: rclone waits on it, the tool
// tells the wait and ends it after its time-out, and the remote's release.json stays.
TEST_F(Uploader, ASilentRemoteEndsTheUploadAfterItsTimeOut) {
  ASSERT_EQ(publish(30).status, 0u);
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 16), 0);  // connections wait in the backlog, unanswered
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &n);
  scopedEnv type("RCLONE_CONFIG_ORVANESILENT_TYPE", "webdav");
  scopedEnv url("RCLONE_CONFIG_ORVANESILENT_URL", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  const run r = tool(dir, {"upload", "--key-hex", keyHex, "--timeout", "4", feedDir, "orvanesilent:"});
  ::close(silent);
  EXPECT_EQ(r.status, 1u);
  EXPECT_TRUE(has(r.err, "waiting for the remote orvanesilent: (no answer for ")) << r.err;
  EXPECT_TRUE(has(r.err, "orvane-feed: the remote orvanesilent: gave no answer for 4 s (rclone check")) << r.err;
}

TEST_F(Uploader, AFeedThatLacksWhatItsReleaseNamesIsNotUploaded) {
  file("data.grf", test::repeated("data.grf", 257));
  ASSERT_EQ(publish(30).status, 0u);
  ASSERT_EQ(upload(remoteDir).status, 0u);
  const snapshot before = snap(remoteDir);
  file("launch.json", "changed");
  ASSERT_EQ(publish(31).status, 0u);
  struct brokenCase {
    std::string name;
    std::string path;
    bool truncate;
  };
  for (const brokenCase& c : std::vector<brokenCase>{{"a payload file missing", "releases/31/files/launch.json", false},
                                                      {"the signature missing", "releases/31/release.sig", false},
                                                      {"a block object cut short", "", true}}) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir.file("feed-copy");
    fs::remove_all(copy);
    fs::copy(feedDir, copy, fs::copy_options::recursive);
    std::string path = c.path;
    if (c.truncate) {
      for (const auto& e : fs::directory_iterator(joinPath(copy, "objects"))) path = fs::relative(e.path(), copy).string();
      fs::resize_file(joinPath(copy, path), 100);
    } else {
      fs::remove(joinPath(copy, path));
    }
    const run r = tool(dir, {"upload", "--key-hex", keyHex, copy, remoteDir, "--json"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_TRUE(has(r.err, "lacks " + path)) << r.err;
    const auto errors = ofType(jsonLines(r.out), "error");
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_TRUE(has(errors[0]["message"].get<std::string>(), "lacks " + path));
    EXPECT_EQ(snap(remoteDir), before);
  }
}

TEST_F(Uploader, AServerStoppedMidUploadLeavesTheOldReleaseAndASecondUploadCompletesIt) {
  const std::string davDir = dir.file("dav");
  fs::create_directories(davDir);
  const int port = freePort();
  const auto serve = [&] {
    auto server = std::make_unique<background>(
        std::vector<std::string>{"rclone", "serve", "webdav", davDir, "--addr", "127.0.0.1:" + std::to_string(port)},
        dir.file("dav.log"));
    for (int i = 0; i < 500 && !listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server;
  };
  scopedEnv type("RCLONE_CONFIG_ORVANEDAV_TYPE", "webdav");
  scopedEnv url("RCLONE_CONFIG_ORVANEDAV_URL", "http://127.0.0.1:" + std::to_string(port));
  scopedEnv vendor("RCLONE_CONFIG_ORVANEDAV_VENDOR", "other");
  auto server = serve();
  ASSERT_TRUE(server->running() && listening(port)) << test::readFile(dir.file("dav.log"));
  // rclone's server may answer folders made side by side with "423 Locked": the uploads
  // that must succeed try again, as rclone does by default; the one cut short does not.
  auto retried = std::make_unique<scopedEnv>("RCLONE_RETRIES", "3");

  ASSERT_EQ(publish(30).status, 0u);
  const run first = upload("orvanedav:");
  ASSERT_EQ(first.status, 0u) << first.err;
  const std::string old = test::readFile(joinPath(feedDir, "release.json"));
  EXPECT_EQ(test::readFile(joinPath(davDir, "release.json")), old);

  // Three block objects, sent slowly enough to stop the server in the middle of them.
  file("data.grf", test::repeated("a", 256) + test::repeated("b", 256) + test::repeated("c", 256));
  ASSERT_EQ(publish(31).status, 0u);
  {
    retried.reset();
    scopedEnv slow("RCLONE_BWLIMIT", "8M");
    background cut({ORVANE_FEED_TOOL, "upload", "--key-hex", keyHex, feedDir, "orvanedav:"}, dir.file("cut.log"));
    std::optional<int> status;
    const auto sending = [&] { return fs::exists(joinPath(davDir, "objects")) && !fs::is_empty(joinPath(davDir, "objects")); };
    while (!sending() && !(status = cut.finished())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(status) << "the upload ended before the server was stopped: " << test::readFile(dir.file("cut.log"));
    server->stop();
    for (int i = 0; i < 3000 && !status; ++i) {
      status = cut.finished();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(status) << test::readFile(dir.file("cut.log"));
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(has(test::readFile(dir.file("cut.log")), "the remote's release.json is as it was")) << test::readFile(dir.file("cut.log"));
  }
  EXPECT_EQ(test::readFile(joinPath(davDir, "release.json")), old);

  server = serve();
  ASSERT_TRUE(listening(port));
  retried = std::make_unique<scopedEnv>("RCLONE_RETRIES", "3");
  const run second = upload("orvanedav:");
  ASSERT_EQ(second.status, 0u) << second.err;
  EXPECT_EQ(sent(second, "sent").back(), "release.json");
  EXPECT_EQ(test::readFile(joinPath(davDir, "release.json")), test::readFile(joinPath(feedDir, "release.json")));
  const run checked = tool(dir, {"check", "--deep", "--key", key, davDir, "player"});
  EXPECT_EQ(checked.status, 0u) << checked.err;
  EXPECT_TRUE(has(checked.out, "release 31 accepted")) << checked.out;
}

}  // namespace
}  // namespace orvane
