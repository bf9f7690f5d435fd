#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/crypto.h"
#include "tests/support/support.h"

namespace orvane::test {

namespace fs = std::filesystem;

const std::vector<std::string> kDiskCalls = {
    "open",   "openat",   "creat",     "write",  "pwrite64", "writev", "pwritev",  "fsync",    "fdatasync",
    "sync_file_range",    "rename",    "renameat",          "renameat2",         "unlink",   "unlinkat",
    "mkdir",  "mkdirat",  "rmdir",     "truncate",          "ftruncate",         "fallocate", "link",
    "linkat", "symlink",  "symlinkat", "chmod",  "fchmod",   "fchmodat"};

namespace {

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

std::string allCalls() {
  std::string set;
  for (const std::string& c : kDiskCalls) set += (set.empty() ? "" : ",") + c;
  return set;
}

// A logged call changes something below `folder`: it names a descriptor there (strace
// -y), and an open creates.
bool diskChange(const std::string& call, const std::string& text, const std::string& folder) {
  bool below = text.find("<" + folder + ">") != std::string::npos || text.find("<" + folder + "/") != std::string::npos;
  // A full path is read as itself, whatever the working folder shown beside AT_FDCWD.
  if (const std::size_t cwd = text.find("AT_FDCWD<"); cwd != std::string::npos) {
    const std::size_t quote = text.find(", \"", cwd);
    if (quote != std::string::npos && text.compare(quote + 3, 1, "/") == 0) {
      below = text.compare(quote + 3, folder.size() + 1, folder + "/") == 0;
    }
  }
  const bool opening = call == "open" || call == "openat";
  return below && (!opening || text.find("O_CREAT") != std::string::npos);
}

}  // namespace

injectedRun runInjected(const command& c, const std::string& folder, const callPoint& at, const std::string& action,
                        const std::string& work) {
  const std::string log = joinPath(work, "trace.log"), out = joinPath(work, "out"), err = joinPath(work, "err");
  fs::remove(log);
  std::vector<std::string> args{"-f", "-qq", "-y", "-o", log, "-e", "trace=" + at.call};
  if (!action.empty()) {
    args.insert(args.end(), {"-e", "inject=" + at.call + ":" + action + ":when=" + std::to_string(at.n)});
  }
  // LeakSanitizer cannot run under ptrace: in a sanitizer build its failure at exit
  // would end the traced program badly.
  args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
  for (const std::string& e : c.env) args.insert(args.end(), {"-E", e});
  args.insert(args.end(), c.args.begin(), c.args.end());
  injectedRun run;
  auto status = runProgram("/usr/bin/strace", args, {"", out, err, ""});
  if (!status) {
    ADD_FAILURE() << "strace could not run: " << status.error().message();
    return run;
  }
  run.status = *status;
  run.out = readFile(out);
  run.err = readFile(err);
  const bool signal = action.starts_with("signal=");
  const std::string mark = signal ? "= ?" : "(INJECTED)";
  const std::string text = readFile(log);
  if (action.empty() || text.find(signal ? "+++ killed by" : "(INJECTED)") == std::string::npos) return run;
  run.injected = true;
  for (const logLine& l : readLog(log)) {
    if (signal ? l.text.ends_with(mark) : l.text.find(mark) != std::string::npos) run.call = l.text;
  }
  run.diskCall = diskChange(at.call, run.call, fs::canonical(folder).string());
  return run;
}

injectedRun runPlain(const command& c, const std::string& work) {
  const std::string out = joinPath(work, "out"), err = joinPath(work, "err");
  std::vector<std::string> args = c.env;
  args.insert(args.end(), c.args.begin(), c.args.end());
  injectedRun run;
  auto status = runProgram("/usr/bin/env", args, {"", out, err, ""});
  if (!status) {
    ADD_FAILURE() << "could not run " << c.args.front() << ": " << status.error().message();
    return run;
  }
  run.status = *status;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

std::map<std::string, std::vector<int>> diskInvocations(const command& c, const std::string& folder,
                                                        const std::string& work) {
  const injectedRun run = runInjected(c, folder, {allCalls(), 0}, "", work);
  EXPECT_EQ(run.status, 0u) << run.out << run.err;
  const auto lines = readLog(joinPath(work, "trace.log"));
  const std::string canonical = fs::canonical(folder).string();
  std::map<std::string, std::vector<int>> out;
  std::map<std::string, int> count;
  for (const logLine& l : lines) {
    // strace counts invocations per thread; the program changes the disk on its main one.
    if (l.pid != lines.front().pid) {
      EXPECT_FALSE(diskChange(l.call, l.text, canonical)) << "a disk call off the main thread: " << l.text;
      continue;
    }
    const int n = ++count[l.call];
    if (diskChange(l.call, l.text, canonical)) out[l.call].push_back(n);
  }
  return out;
}

std::map<std::string, int> callCounts(const command& c, const std::string& work) {
  (void)runInjected(c, work, {allCalls(), 0}, "", work);
  const auto lines = readLog(joinPath(work, "trace.log"));
  std::map<std::string, int> out;
  for (const logLine& l : lines) {
    if (l.pid == lines.front().pid) ++out[l.call];
  }
  return out;
}

int invocationWith(const command& c, const std::string& call, const std::string& text, const std::string& work) {
  (void)runInjected(c, work, {call, 0}, "", work);
  const auto lines = readLog(joinPath(work, "trace.log"));
  int n = 0;
  for (const logLine& l : lines) {
    if (l.pid != lines.front().pid || l.call != call) continue;
    ++n;
    if (l.text.find(text) != std::string::npos) return n;
  }
  return 0;
}

void forEachPoint(const std::map<std::string, std::vector<int>>& invocations, unsigned workers,
                  const std::function<bool(unsigned worker, const callPoint& at)>& visit) {
  struct queue {
    std::string call;
    std::vector<int> only;  // when not empty: just these invocations
    int next = 1;
    int end = INT_MAX;      // the first invocation found not reached
  };
  std::vector<queue> queues;
  for (const auto& [call, ns] : invocations) {
    queue q;
    q.call = call;
    if (call == "open" || call == "openat") q.only = ns;
    queues.push_back(q);
  }
  std::mutex mu;
  const auto take = [&](callPoint& p) {
    const std::lock_guard lock(mu);
    for (queue& q : queues) {
      if (!q.only.empty()) {
        if (q.next > std::ssize(q.only)) continue;
        p = {q.call, q.only[static_cast<std::size_t>(q.next++ - 1)]};
        return true;
      }
      if (q.next >= q.end) continue;
      p = {q.call, q.next++};
      return true;
    }
    return false;
  };
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      callPoint p;
      while (take(p)) {
        if (visit(w, p)) continue;
        const std::lock_guard lock(mu);
        for (queue& q : queues) {
          if (q.call == p.call) q.end = std::min(q.end, p.n);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

int crashTally::disk() const {
  int n = 0;
  for (const auto& [call, count] : diskPoints) n += count;
  return n;
}

void crashTally::report(const std::string& scenario, const std::string& action) const {
  std::string calls;
  for (const auto& [call, count] : diskPoints) calls += " " + call + " " + std::to_string(count);
  std::string window;
  for (const std::string& p : windowFetches) window += " " + p;
  std::printf("[ crash    ] %s, %s: %d disk points (%s ), %d other calls; %d in the rename window, %d with staged "
              "files, %d with stored blocks; %zu distinct states run again; %zu broken\n",
              scenario.c_str(), action.c_str(), disk(), calls.empty() ? "" : calls.c_str() + 1, otherPoints, windowPoints,
              stagedPoints, storedPoints, states.size(), broken.size());
  std::printf("[ crash    ] %s, %s: fetched after a kill in the rename window:%s\n", scenario.c_str(), action.c_str(),
              window.empty() ? " nothing" : window.c_str());
  for (const auto& [text, count] : messages) {
    std::printf("[ crash    ] %s, %s: %d runs ended with: %s\n", scenario.c_str(), action.c_str(), count, text.c_str());
  }
  std::fflush(stdout);
}

int injectedErrno(const std::string& action) {
  if (action == "error=ENOSPC") return ENOSPC;
  if (action == "error=EIO") return EIO;
  return 0;
}

std::string fileDigests::of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "gone";
  const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                         ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  const auto found = known_.find(id);
  if (found != known_.end()) return found->second;
  std::ifstream in(path, std::ios::binary);
  sha256 hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), std::ssize(buf));
    hash.update(std::span<const char>(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  return known_[id] = digestText(hash.finish());
}

bool temporaryName(const std::string& name) {
  static const std::regex part("[.]part-[0-9a-f]{16}");
  return std::regex_match(name, part);
}

}  // namespace orvane::test
