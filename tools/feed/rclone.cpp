// rclone, which moves a feed's bytes to and from any remote: how the tool runs it, reads
// its log, and lists and reads a remote.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "launcher/install.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// rclone's exit statuses for a folder or a file that is not there.
constexpr int kDirectoryNotFound = 3;
constexpr int kFileNotFound = 4;

bool notThere(const programRun& r) { return r.status == kDirectoryNotFound || r.status == kFileNotFound; }

}  // namespace

std::string onRemote(const std::string& remote, const std::string& path) {
  if (remote.empty() || remote.back() == ':' || remote.back() == '/') return remote + path;
  return remote + "/" + path;
}

bool rcloneRemote(std::string_view target) {
  const std::size_t colon = target.find(':');
  return colon != std::string_view::npos && colon < target.find('/');
}

Outcome<programRun> rcloneRunner::run(std::vector<std::string> args) {
  args.insert(args.begin(), program_);
  for (const char* a : {"--use-json-log", "--stats", "2s", "--stats-log-level", "NOTICE"}) args.emplace_back(a);
  std::int64_t counted = 0;
  lastError_.clear();
  auto ran = runProgram(args, [&](std::string_view line) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      if (!line.empty()) lastError_ = std::string(line);
      return;
    }
    if (j.contains("stats") && j["stats"].is_object()) {
      const std::int64_t bytes = j["stats"].value("bytes", std::int64_t{0});
      if (bytes > counted) progress_.add(bytes - counted);
      counted = std::max(counted, bytes);
      return;
    }
    const std::string level = j.value("level", "");
    if (level == "error" || level == "critical" || level == "fatal")
      lastError_ = j.value("object", "") + (j.contains("object") ? ": " : "") + j.value("msg", "");
  });
  if (!ran) return ran;
  if (interrupted()) return refuse("interrupted");
  return ran;
}

std::string rcloneRunner::why(const programRun& r) const {
  return "rclone ended with status " + std::to_string(r.status) + (lastError_.empty() ? "" : ": " + lastError_);
}

listFile::listFile(const pathList& paths) {
  std::error_code ec;
  path_ = (std::filesystem::temp_directory_path(ec) / ("orvane-feed-" + nonce() + ".list")).string();
  std::ofstream out(path_, std::ios::binary);
  for (const auto& p : paths) out << p.first << '\n';
  ok_ = static_cast<bool>(out.flush());
}

listFile::~listFile() { std::remove(path_.c_str()); }

Outcome<std::vector<remoteEntry>> listRemote(rcloneRunner& rclone, const std::string& remote, const std::string& path) {
  const std::string where = onRemote(remote, path);
  auto listed = rclone.run({"lsjson", "--recursive", "--no-modtime", "--no-mimetype", where});
  if (!listed) return std::unexpected(listed.error());
  std::vector<remoteEntry> out;
  if (notThere(*listed)) return out;
  if (listed->status != 0) return refuse("cannot list " + where + ": " + rclone.why(*listed));
  const nlohmann::json j = nlohmann::json::parse(listed->out, nullptr, false);
  if (!j.is_array()) return refuse("cannot list " + where + ": rclone's listing does not read as JSON");
  for (const nlohmann::json& e : j) {
    if (!e.is_object() || !e.contains("Path") || !e["Path"].is_string())
      return refuse("cannot list " + where + ": an entry of rclone's listing has no path");
    const bool folder = e.contains("IsDir") && e["IsDir"].is_boolean() && e["IsDir"].get<bool>();
    const bool sized = e.contains("Size") && e["Size"].is_number_integer();
    out.push_back({e["Path"].get<std::string>(), folder, folder || !sized ? 0 : e["Size"].get<std::int64_t>()});
  }
  return out;
}

Outcome<std::optional<std::string>> readRemote(rcloneRunner& rclone, const std::string& remote, const std::string& path) {
  const std::string where = onRemote(remote, path);
  auto read = rclone.run({"cat", where});
  if (!read) return std::unexpected(read.error());
  if (notThere(*read)) return std::optional<std::string>();
  if (read->status != 0) return refuse("cannot read " + where + ": " + rclone.why(*read));
  return std::optional<std::string>(std::move(read->out));
}

}  // namespace orvane::feedtool
