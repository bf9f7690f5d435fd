#include "tests/crash/crash_bench.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace orvane::test {

namespace fs = std::filesystem;

const std::vector<std::string> kDiskCalls = {"open",      "openat",    "creat",  "write",     "pwrite64", "writev",
                                             "pwritev",   "fsync",     "fdatasync", "sync_file_range",
                                             "rename",    "renameat",  "renameat2", "unlink",   "unlinkat",
                                             "mkdir",     "mkdirat",   "rmdir",   "truncate",  "ftruncate",
                                             "fallocate", "link",      "linkat",  "symlink",   "symlinkat",
                                             "chmod",     "fchmod",    "fchmodat"};

namespace {

bool temporaryName(const std::string& name) {
  static const std::regex part("[.]part-[0-9a-f]{16}");
  return std::regex_match(name, part);
}

std::string digestOf(std::string_view bytes) { return digestText(sha256Of(bytes)); }

std::string relativeTo(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

// One line of strace's log: "<pid> <call>(<args>) = <result>".
struct logLine {
  std::string pid, call, text;
};

std::vector<logLine> readLog(const std::string& path) {
  std::vector<logLine> out;
  if (!fs::exists(path)) return out;
  static const std::regex shape(R"(^(\d+) +(\w+)\(.*$)");
  const std::string text = readFile(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string l = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::smatch m;
    if (std::regex_match(l, m, shape)) out.push_back({m[1], m[2], l});
  }
  return out;
}

}  // namespace

crashBench::crashBench(const crashScenario& s, const std::string& work) : scenario_(s), work_(work) {
  if (!pf_.server.ok()) return;
  keyHex_ = hexLower(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pf_.key.publicKey().data()),
                                                   pf_.key.publicKey().size()));
  const feed f = pf_.client();
  pristine_ = joinPath(work_, "pristine");
  fs::create_directories(pristine_);
  const auto publishKnown = [&](std::uint32_t n, const auto& extra, const auto& large) {
    knownRelease k;
    k.number = n;
    k.signedBody = pf_.publish(n, extra, large);
    k.m = pf_.last;
    k.digest = digestOf(k.signedBody.body);
    for (const entry& e : k.m.Files) {
      k.contents[e.Path] = pf_.contents[e.Path];
      k.expected[e.Path] = e.SHA256;
    }
    k.expected[".launcher/installed.json"] = k.digest;
    k.expected[".launcher/release.sig"] = digestOf(k.signedBody.signature);
    if (k.m.Blocks) {
      for (const auto& [path, list] : *k.m.Blocks) {
        const auto size = static_cast<std::int64_t>(k.contents[path].size());
        for (std::size_t b = 0; b < list.size(); ++b) {
          blockLength_[list[b]] = std::min<std::int64_t>(size - static_cast<std::int64_t>(b) * kBlockSize, kBlockSize);
        }
      }
    }
    return k;
  };
  if (s.olderInstalled) {
    older_ = publishKnown(30, s.olderExtra, s.olderLarge);
    auto i = engineOn(pristine_, f);
    auto needed = i->changed();
    if (!needed || !*needed) {
      ADD_FAILURE() << "the older release needs no install?";
      return;
    }
    if (Error err = i->patch()) {
      ADD_FAILURE() << "installing the older release failed: " << err.message();
      return;
    }
    olderFolder_ = i->selected.Folder;
    olderSnapshot_ = snapshot(joinPath(pristine_, olderFolder_));
  }
  newer_ = publishKnown(31, s.newerExtra, s.newerLarge);
  for (const auto& [path, content] : newer_.contents) {
    const auto found = older_.contents.find(path);
    if (found != older_.contents.end() && found->second == content) unchanged_.insert(path);
  }
  if (!s.startKilledAt.empty()) {
    // The starting state is what a patch killed part of the way leaves behind.
    const std::string scratch = joinPath(work_, "count");
    fresh(scratch);
    const int count = callCounts(scratch)[s.startKilledAt];
    fs::remove_all(scratch);
    const int n = std::max(1, static_cast<int>(count * s.startFraction));
    const injectedRun killed = traced(pristine_, {s.startKilledAt, n}, "signal=SIGKILL");
    if (!killed.injected) {
      ADD_FAILURE() << "the starting kill at " << s.startKilledAt << " #" << n << " was not reached";
      return;
    }
  }
  (void)fetched();
  ready_ = true;
}

void crashBench::fresh(const std::string& folder) const {
  fs::remove_all(folder);
  // Hard links: the engine never writes a file in place (every file takes its name by a
  // rename), and the check of the older folder would see it if it did.
  fs::copy(pristine_, folder, fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

injectedRun crashBench::traced(const std::string& folder, const callPoint& at, const std::string& action) const {
  const std::string log = joinPath(work_, "trace.log");
  const std::string out = joinPath(work_, "out");
  fs::remove(log);
  std::vector<std::string> args{"-f", "-qq", "-y", "-o", log, "-e", "trace=" + at.call};
  if (!action.empty()) {
    args.insert(args.end(), {"-e", "inject=" + at.call + ":" + action + ":when=" + std::to_string(at.n)});
  }
  args.insert(args.end(), {helperPath("patch_runner"), pf_.server.origin(), keyHex_, folder, "quiet"});
  injectedRun run;
  auto status = runProgram("/usr/bin/strace", args, {"", out, "", ""});
  if (!status) {
    ADD_FAILURE() << "strace could not run: " << status.error().message();
    return run;
  }
  run.status = *status;
  run.out = readFile(out);
  const auto lines = readLog(log);
  const bool signal = action.starts_with("signal=");
  const std::string text = readFile(log);
  if (signal ? text.find("+++ killed by") != std::string::npos : text.find("(INJECTED)") != std::string::npos) {
    run.injected = true;
    for (const logLine& l : lines) {
      if (signal ? l.text.ends_with("= ?") : l.text.find("(INJECTED)") != std::string::npos) run.call = l.text;
    }
    const std::string canonical = fs::canonical(folder).string();
    const bool below = run.call.find("<" + canonical + ">") != std::string::npos ||
                       run.call.find("<" + canonical + "/") != std::string::npos;
    const bool opening = at.call == "open" || at.call == "openat";
    run.diskCall = below && (!opening || run.call.find("O_CREAT") != std::string::npos);
  }
  return run;
}

std::map<std::string, int> crashBench::callCounts(const std::string& folder) const {
  std::map<std::string, int> out;
  std::string set;
  for (const std::string& c : kDiskCalls) set += (set.empty() ? "" : ",") + c;
  (void)traced(folder, {set, 0}, "");
  const auto lines = readLog(joinPath(work_, "trace.log"));
  for (const logLine& l : lines) {
    if (l.pid == lines.front().pid) ++out[l.call];
  }
  return out;
}

std::map<std::string, std::vector<int>> crashBench::diskInvocations(const std::string& folder) const {
  std::map<std::string, std::vector<int>> out;
  std::string set;
  for (const std::string& c : kDiskCalls) set += (set.empty() ? "" : ",") + c;
  const injectedRun run = traced(folder, {set, 0}, "");
  EXPECT_EQ(run.status, 0u) << run.out;
  const auto lines = readLog(joinPath(work_, "trace.log"));
  const std::string canonical = fs::canonical(folder).string();
  std::map<std::string, int> count;
  for (const logLine& l : lines) {
    // strace counts invocations per thread; the engine runs on the main one.
    if (l.pid != lines.front().pid) {
      EXPECT_EQ(l.text.find("<" + canonical), std::string::npos) << "a disk call off the main thread: " << l.text;
      continue;
    }
    const int n = ++count[l.call];
    const bool below = l.text.find("<" + canonical + ">") != std::string::npos ||
                       l.text.find("<" + canonical + "/") != std::string::npos;
    const bool opening = l.call == "open" || l.call == "openat";
    if (below && (!opening || l.text.find("O_CREAT") != std::string::npos)) out[l.call].push_back(n);
  }
  return out;
}

std::pair<std::uint32_t, std::string> crashBench::plain(const std::string& folder) const {
  const std::string out = joinPath(work_, "plain-out");
  auto status = runProgram(helperPath("patch_runner"), {pf_.server.origin(), keyHex_, folder, "quiet"}, {"", out, "", ""});
  if (!status) return {255, status.error().message()};
  return {*status, readFile(out)};
}

std::string crashBench::fileDigest(const std::string& path) const {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                         ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  const auto found = digests_.find(id);
  if (found != digests_.end()) return found->second;
  std::ifstream in(path, std::ios::binary);
  sha256 hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), std::ssize(buf));
    hash.update(std::span<const char>(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return digests_[id] = digestText(hash.finish());
}

crashBench::listing crashBench::snapshot(const std::string& folder) const {
  listing out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = relativeTo(it->path(), folder);
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else if (it->is_regular_file()) {
      out[rel] = fileDigest(it->path().string());
    } else {
      out[rel] = "other";
    }
  }
  if (ec) out["?"] = ec.message();
  return out;
}

std::vector<std::string> crashBench::releaseFaults(const std::string& name, const listing& list,
                                                   const knownRelease& k) const {
  std::vector<std::string> out;
  std::set<std::string> folders;
  for (const auto& [path, digest] : k.expected) {
    for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) folders.insert(p.generic_string());
  }
  for (const auto& [rel, digest] : list) {
    if (digest == "folder") {
      if (!folders.contains(rel)) out.push_back(name + "/" + rel + ": a folder the release does not have");
      continue;
    }
    const auto found = k.expected.find(rel);
    if (found == k.expected.end()) {
      out.push_back(name + "/" + rel + ": not part of release " + std::to_string(k.number));
    } else if (digest != found->second) {
      out.push_back(name + "/" + rel + ": partial or wrong");
    }
  }
  for (const auto& [path, digest] : k.expected) {
    if (!list.contains(path)) out.push_back(name + "/" + path + ": missing");
  }
  return out;
}

crashBench::verdict crashBench::inspect(const std::string& folder) const {
  verdict v;
  std::vector<std::string>& out = v.faults;
  auto r = root::open(folder);
  if (!r) return {{"the managed folder cannot be opened"}, {}, ""};
  auto selection = readSelection(*r);
  const knownRelease* selected = nullptr;
  if (!selection) {
    if (!notExist(selection.error())) out.push_back("active.json cannot be read: " + selection.error().message());
    if (scenario_.olderInstalled) out.push_back("the selection of the older release is gone");
  } else {
    if (selection->Digest == newer_.digest) selected = &newer_;
    if (scenario_.olderInstalled && selection->Digest == older_.digest) selected = &older_;
    if (selected == nullptr) out.push_back("active.json names an unknown release");
    if (selected != nullptr && selection->Release != selected->number) out.push_back("active.json: wrong release number");
    if (!selection->ContentDigest.empty()) out.push_back("active.json: a content digest after a patch");
    if (!fs::is_directory(joinPath(folder, selection->Folder))) out.push_back("active.json names a missing folder");
    if (selected == &older_ && selection->Folder != olderFolder_) out.push_back("the older release moved");
    v.s.selectsNewer = selected == &newer_;
  }
  if (scenario_.olderInstalled && snapshot(joinPath(folder, olderFolder_)) != olderSnapshot_) {
    out.push_back("the older release folder changed");
  }
  const std::string staging = std::string(kStagingPrefix) + newer_.digest;
  const std::string newerFolder = "client-" + std::to_string(newer_.number) + "-";
  // Release folders of the newer release by their release number alone, temporary
  // files by their folder alone.
  const auto general = [&](std::string rel) {
    if (rel.starts_with(newerFolder)) rel = newerFolder + "*" + rel.substr(newerFolder.size() + 16);
    if (temporaryName(fs::path(rel).filename().string())) rel = (fs::path(rel).parent_path() / ".part").string();
    return rel;
  };
  std::set<std::string> state;
  if (selection) state.insert("selects " + selection->Digest + " " + general(selection->Folder));
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string rel = relativeTo(item.path(), folder);
    if (rel.substr(0, rel.find('/')) == olderFolder_ || rel == kSelectionFile) continue;
    const std::string kind = item.is_symlink() ? "link" : item.is_directory() ? "folder" : "file";
    const bool content = kind == "file" && !temporaryName(item.path().filename().string());
    state.insert(general(rel) + " " + kind + (content ? " " + fileDigest(item.path().string()) : ""));
  }
  for (const std::string& line : state) v.state += line + "\n";
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name == kSelectionFile || (scenario_.olderInstalled && name == olderFolder_)) continue;
    if (item.is_symlink()) {
      out.push_back(name + ": a link");
    } else if (item.is_regular_file() && temporaryName(name)) {
      // What a write cut short leaves beside active.json: never under a final name.
    } else if (name == kBlockStore) {
      for (const auto& [digest, got] : snapshot(item.path().string())) {
        if (temporaryName(digest) && got.size() == 64) continue;
        const auto length = blockLength_.find(digest);
        if (length == blockLength_.end() || got.size() != 64) {
          out.push_back(".blocks/" + digest + ": unknown");
        } else if (got != digest) {
          out.push_back(".blocks/" + digest + ": partial or wrong");
        } else {
          v.s.stored.insert(digest);
        }
      }
    } else if (name == staging) {
      for (const auto& [rel, digest] : snapshot(item.path().string())) {
        if (digest == "folder" || temporaryName(fs::path(rel).filename().string())) continue;
        const auto want = newer_.expected.find(rel);
        if (want == newer_.expected.end()) {
          out.push_back(name + "/" + rel + ": not part of the release");
        } else if (digest != want->second) {
          out.push_back("staged " + rel + ": partial or wrong");
        } else if (newer_.contents.contains(rel)) {
          v.s.staged.insert(rel);
        }
      }
    } else if (name.starts_with("client-") && item.is_directory()) {
      const listing list = snapshot(item.path().string());
      const auto copy = list.find(".launcher/installed.json");
      const std::string body = copy == list.end() ? std::string() : copy->second;
      const knownRelease* k = body == newer_.expected.at(".launcher/installed.json") ? &newer_ : nullptr;
      if (scenario_.olderInstalled && body == older_.expected.at(".launcher/installed.json")) k = &older_;
      if (k == nullptr) {
        out.push_back(name + ": a release folder without a known manifest");
        continue;
      }
      if (selection && selection->Folder == name && k != selected) out.push_back(name + ": selected for another release");
      std::vector<std::string> found = releaseFaults(name, list, *k);
      if (k == &newer_ && found.empty() && !(selection && selection->Folder == name)) v.s.window = true;
      for (std::string& f : found) out.push_back(std::move(f));
    } else {
      out.push_back(name + ": unknown entry");
    }
  }
  return v;
}

std::vector<std::string> crashBench::fetched() {
  std::vector<std::string> out;
  const nlohmann::json requests = pf_.server.requests(seen_);
  seen_ += requests.size();
  for (const auto& r : requests) {
    const std::string path = r.value("path", "");
    if (path != "/release.json" && !path.ends_with("/release.sig")) out.push_back(path);
  }
  return out;
}

std::string crashBench::fileRequest(const std::string& path) const { return "/" + newer_.m.FilesBase + path; }

std::string crashBench::blockRequest(const std::string& digest) { return "/objects/" + digest + ".bin"; }

}  // namespace orvane::test
