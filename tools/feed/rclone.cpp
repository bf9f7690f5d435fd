// rclone, which moves a feed's bytes to and from any remote: how the tool runs it, reads
// its log, and lists and reads a remote.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "launcher/install.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// The longest gap between two waiting notes; run() shortens it to a third of the time-out when
// that is less.
constexpr auto kWaitNote = std::chrono::seconds(10);
using clock = std::chrono::steady_clock;

}  // namespace

// Adds a slash only where the remote does not already end in a separator: "r:" and "a" give "r:a",
// while "r:feed" and "a" give "r:feed/a".
std::string onRemote(const std::string& remote, const std::string& path) {
  if (remote.empty() || remote.back() == ':' || remote.back() == '/') return remote + path;
  return remote + "/" + path;
}

// A colon counts only before the first slash, so "r:feed/x" is a remote and "./a:b" is a path.
// With no slash at all, find gives npos, the largest value, and "r:feed" still passes.
bool rcloneRemote(std::string_view target) {
  const std::size_t colon = target.find(':');
  return colon != std::string_view::npos && colon < target.find('/');
}

// rclone exits with 3 for a folder not found and 4 for a file not found. listRemote and readRemote
// turn both into an empty result instead of a refusal.
bool absent(const programRun& r) { return r.status == 3 || r.status == 4; }

rcloneRunner::rcloneRunner(rcloneTarget target, progressLine& progress) : t_(std::move(target)), progress_(progress) {
  // Bounds of rclone's own, unless the publisher set them (RCLONE_TIMEOUT, ...): a
  // dead remote then fails in seconds, a silent one within the tool's time-out.
  struct bound {
    const char* env;
    const char* flag;
    const char* value;
  };
  for (const bound& b : {bound{"RCLONE_CONTIMEOUT", "--contimeout", "15s"}, bound{"RCLONE_TIMEOUT", "--timeout", "30s"},
                         bound{"RCLONE_RETRIES", "--retries", "2"}, bound{"RCLONE_LOW_LEVEL_RETRIES", "--low-level-retries", "3"}}) {
    const char* set = std::getenv(b.env);
    // A variable that is set but empty counts as unset, so the flag is still passed.
    if (!set || !*set) defaults_.insert(defaults_.end(), {b.flag, b.value});
  }
}

// Runs one rclone command and watches its log for progress, errors and silence. A nonzero exit
// status is not a failure here: the caller gets the run back and judges the status, since some
// statuses only mean that nothing is there.
Outcome<programRun> rcloneRunner::run(std::vector<std::string> args) {
  // The program goes in front, which leaves rclone's subcommand at args[1], where the time-out
  // message reads it.
  args.insert(args.begin(), t_.program);
  // The line handler below depends on these flags: one JSON object per log line, and a stats line
  // each second at a level that rclone logs by default.
  for (const char* a : {"--use-json-log", "--stats", "1s", "--stats-log-level", "NOTICE"}) args.emplace_back(a);
  args.insert(args.end(), defaults_.begin(), defaults_.end());
  std::int64_t counted = 0;
  std::string lastStats;
  lastError_.clear();
  const auto started = clock::now();
  auto answered = started;
  auto noted = started;
  bool timedOut = false;
  const auto tick = [&] {
    const auto now = clock::now();
    const auto silent = now - answered;
    if (silent >= std::chrono::seconds(t_.timeoutSeconds)) {
      timedOut = true;
      return false;
    }
    // A wait is told while it lasts: every 10 s, or sooner under a short time-out.
    const auto every = std::min<clock::duration>(kWaitNote, std::chrono::seconds(t_.timeoutSeconds) / 3);
    // With a time-out of 12 s the notes come every 4 s; from 30 s upwards they come every 10 s.
    // The second test spaces the notes, as silence alone would let every later tick write one.
    if (silent >= every && now - noted >= every) {
      noted = now;
      progress_.note("waiting", "waiting for the remote " + t_.remote + " (no answer for " +
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silent).count()) +
                                    " s; the " + t_.command + " gives up after " + std::to_string(t_.timeoutSeconds) + " s, --timeout)");
    }
    return true;
  };
  auto ran = runProgram(
      args,
      [&](std::string_view line) {
        // The false turns exceptions off, so a line that is not JSON comes back as a discarded
        // value.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
          // rclone's own lines outside its JSON log begin with the date and time.
          static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
          if (!line.empty()) lastError_ = std::regex_replace(std::string(line), stamp, "");
          return;
        }
        if (j.contains("stats") && j["stats"].is_object()) {
          const nlohmann::json& st = j["stats"];
          const std::int64_t bytes = st.value("bytes", std::int64_t{0});
          // rclone reports running totals, so only the growth is added. Totals of 100, 250, 200
          // and 300 add 100, 150, nothing and 50, which makes 300.
          if (bytes > counted) progress_.add(bytes - counted);
          counted = std::max(counted, bytes);
          // Any step of rclone's work is an answer of the remote.
          const std::string now = std::to_string(bytes) + "/" + std::to_string(st.value("checks", 0)) + "/" +
                                  std::to_string(st.value("transfers", 0)) + "/" + std::to_string(st.value("deletes", 0)) +
                                  "/" + std::to_string(st.value("renames", 0));
          // Stats lines keep coming while the remote is silent, so only a changed one restarts the
          // silence clock.
          if (now != lastStats) answered = clock::now();
          lastStats = now;
          return;
        }
        const std::string level = j.value("level", "");
        if (level == "error" || level == "critical" || level == "fatal")
          lastError_ = j.value("object", "") + (j.contains("object") ? ": " : "") + j.value("msg", "");
      },
      tick);
  // An interruption is told before a time-out, and both before the caller sees a status that the
  // stopped program may have left.
  if (!ran) return ran;
  if (interrupted()) return refuse(code::kInterrupted, "interrupted");
  if (timedOut)
    return refuse(code::kRemoteTimeout, "the remote " + t_.remote + " gave no answer for " + std::to_string(t_.timeoutSeconds) +
                                            " s (rclone " + args[1] + (lastError_.empty() ? "" : ": " + lastError_) +
                                            ")" + (t_.afterTimeout.empty() ? "" : "; " + t_.afterTimeout) +
                                            ". Is the remote reachable? A slow one takes a longer --timeout SECONDS");
  return ran;
}

// The text comes from the latest run, because run() clears lastError_ at its start; ask before
// running anything else on the same runner.
std::string rcloneRunner::why(const programRun& r) const {
  return "rclone ended with status " + std::to_string(r.status) + (lastError_.empty() ? "" : ": " + lastError_);
}

listFile::listFile(const pathList& paths) {
  std::error_code ec;
  path_ = (std::filesystem::temp_directory_path(ec) / ("orvane-feed-" + nonce() + ".list")).string();
  std::ofstream out(path_, std::ios::binary);
  for (const auto& p : paths) out << p.first << '\n';
  // Flushing here brings a failed write to light before rclone is given the list.
  ok_ = static_cast<bool>(out.flush());
}

// The file goes with the object, so the object has to outlive the rclone run that reads it.
listFile::~listFile() { std::remove(path_.c_str()); }

Outcome<std::vector<remoteEntry>> listRemote(rcloneRunner& rclone, const std::string& path) {
  const std::string where = onRemote(rclone.remote(), path);
  auto listed = rclone.run({"lsjson", "--recursive", "--no-modtime", "--no-mimetype", where});
  if (!listed) return std::unexpected(listed.error());
  std::vector<remoteEntry> out;
  // A remote path that does not exist yet lists as empty, not as an error.
  if (absent(*listed)) return out;
  if (listed->status != 0) return refuse(code::kRemote, "cannot list " + where + ": " + rclone.why(*listed));
  const nlohmann::json j = nlohmann::json::parse(listed->out, nullptr, false);
  if (!j.is_array()) return refuse(code::kRemote, "cannot list " + where + ": rclone's listing does not read as JSON");
  for (const nlohmann::json& e : j) {
    if (!e.is_object() || !e.contains("Path") || !e["Path"].is_string())
      return refuse(code::kRemote, "cannot list " + where + ": an entry of rclone's listing has no path");
    const bool folder = e.contains("IsDir") && e["IsDir"].is_boolean() && e["IsDir"].get<bool>();
    const bool sized = e.contains("Size") && e["Size"].is_number_integer();
    out.push_back({e["Path"].get<std::string>(), folder, folder || !sized ? 0 : e["Size"].get<std::int64_t>()});
  }
  return out;
}

// Has three outcomes: an error, an empty optional when the file is absent, and the content. A file
// of no bytes gives an optional holding an empty string, so test the optional and not the text.
Outcome<std::optional<std::string>> readRemote(rcloneRunner& rclone, const std::string& path) {
  const std::string where = onRemote(rclone.remote(), path);
  auto read = rclone.run({"cat", where});
  if (!read) return std::unexpected(read.error());
  if (absent(*read)) return std::optional<std::string>();
  if (read->status != 0) return refuse(code::kRemote, "cannot read " + where + ": " + rclone.why(*read));
  return std::optional<std::string>(std::move(read->out));
}

}  // namespace orvane::feedtool
