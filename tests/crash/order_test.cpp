// The order of the engine's calls for a power loss (Linux, strace). A kill loses
// nothing that the kernel holds; a power cut loses every write and every change of a
// folder that was not flushed. So, in the calls of one complete patch: each file is
// flushed before its rename, and each folder in which something was made, renamed or
// removed is flushed before a later commit relies on it (the staging folder's rename
// on everything inside it; the replacement of "active.json" on everything but the
// block store), and every folder is flushed by the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "launcher/install.h"
#include "tests/crash/crash_bench.h"
#include "tests/support/support.h"
#include "tests/support/trace.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool inside(const std::string& path, const std::string& folder) {
  return path == folder || path.starts_with(folder + "/");
}

// What a power cut at any moment of `calls` (tests/support/trace.h) could lose that a
// later commit relies on; `staging` is the staging folder's name.
std::vector<std::string> orderFaults(const std::vector<std::string>& calls, const std::string& staging) {
  std::vector<std::string> out;
  std::set<std::string> dirty;      // folders with changes not yet flushed
  std::set<std::string> unflushed;  // files written and not yet flushed
  const std::string store(kBlockStore);
  for (const std::string& c : calls) {
    const std::size_t space = c.find(' ');
    const std::string kind = c.substr(0, space);
    const std::string rest = c.substr(space + 1);
    const std::size_t second = rest.find(' ');
    const std::string p = rest.substr(0, second);
    const std::string q = second == std::string::npos ? "" : rest.substr(second + 1);
    if (kind == "mkdir" || kind == "remove") {
      dirty.insert(parentOf(p));
    } else if (kind == "create") {
      // The entry of a temporary file is worth nothing until its rename.
      unflushed.insert(p);
    } else if (kind == "fsync") {
      dirty.erase(p);
      unflushed.erase(p);
    } else if (kind == "rename") {
      if (unflushed.contains(p)) out.push_back(c + ": the file was not flushed before its rename");
      std::vector<std::string> relied;
      if (p == staging) {
        for (const std::string& d : dirty) {
          if (inside(d, staging)) relied.push_back(d);
        }
      } else if (q == std::string(kSelectionFile)) {
        for (const std::string& d : dirty) {
          if (!inside(d, store)) relied.push_back(d);
        }
      }
      for (const std::string& d : relied) out.push_back(c + ": relies on " + d + ", not flushed");
      // A folder renamed takes its unflushed folders with it.
      std::set<std::string> moved;
      for (const std::string& d : dirty) moved.insert(inside(d, p) ? q + d.substr(p.size()) : d);
      dirty = std::move(moved);
      dirty.insert(parentOf(p));
      dirty.insert(parentOf(q));
    }
  }
  for (const std::string& d : dirty) {
    if (!inside(d, store)) out.push_back("the end: " + d + " was never flushed");
  }
  return out;
}

struct traced {
  std::vector<std::string> calls;
  std::string staging;
};

// The calls of one complete patch of `s` from its starting state.
std::optional<traced> patchCalls(const crashScenario& s, const tempDir& work) {
  const std::string bench = work.file("bench");
  fs::create_directories(bench);
  crashBench b(s, bench);
  if (!b.ready()) return std::nullopt;
  const std::string folder = work.file("managed");
  b.fresh(folder);
  const command c = b.patch(folder);
  auto run = traceFileCalls(folder, c.args.front(), std::vector<std::string>(c.args.begin() + 1, c.args.end()));
  if (!run) return std::nullopt;
  EXPECT_EQ(b.outcome(run->out), "done\n");
  return traced{run->calls, std::string(kStagingPrefix) + b.newer().digest};
}

TEST(PowerLoss, EachCommitFindsWhatItReliesOnFlushed) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const std::vector<crashScenario> rows = {representativePatch(), commandPatch(), firstInstall(),
                                           // left-over temporary files in the staging folder, removed
                                           resumedPatch("write", 0.5), resumedPatch("write", 0, ".launcher/.part-"),
                                           // the release folder built and not selected, taken as it stands
                                           resumedPatch("renameat", 1.0)};
  for (const crashScenario& s : rows) {
    SCOPED_TRACE(s.name);
    const tempDir work;
    const auto run = patchCalls(s, work);
    ASSERT_TRUE(run) << "strace cannot run here";
    EXPECT_EQ(orderFaults(run->calls, run->staging), std::vector<std::string>{});
  }
}

// A temporary file left in a payload folder of the staging folder is removed by the
// inventory after the last file of that folder took its name: nothing flushes the
// folder before the staging folder's rename, and after a power cut the file can stand
// in the release folder in force (which change detection then calls a change).
TEST(PowerLoss, ARemovedTemporaryFileIsFlushedBeforeTheRename) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const tempDir work;
  const auto run = patchCalls(resumedPatch("write", 0, "sound/fx/.part-"), work);
  ASSERT_TRUE(run) << "strace cannot run here";
  EXPECT_NE(std::find(run->calls.begin(), run->calls.end(), "remove " + run->staging + "/sound/fx/.part"),
            run->calls.end());
  EXPECT_EQ(orderFaults(run->calls, run->staging), std::vector<std::string>{});
}

// The check finds a flush missing: the representative patch's calls, each time with
// one flush that a commit relies on taken out.
TEST(PowerLoss, AMissingFlushIsFound) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const tempDir work;
  const auto run = patchCalls(representativePatch(), work);
  ASSERT_TRUE(run) << "strace cannot run here";
  ASSERT_EQ(orderFaults(run->calls, run->staging), std::vector<std::string>{});
  const std::string& staging = run->staging;
  // The last flush of `path` before the first call that starts with `before`.
  const auto without = [&](const std::string& path, const std::string& before) {
    std::vector<std::string> calls = run->calls;
    std::ptrdiff_t last = -1;
    for (std::size_t k = 0; k < calls.size() && !calls[k].starts_with(before); ++k) {
      if (calls[k] == "fsync " + path) last = static_cast<std::ptrdiff_t>(k);
    }
    EXPECT_GE(last, 0) << "no flush of " << path << " before " << before;
    if (last >= 0) calls.erase(calls.begin() + last);
    return calls;
  };
  const struct {
    const char* name;
    std::vector<std::string> calls;
  } rows[] = {
      {"a staged file before its rename", without(staging + "/.part", "rename " + staging + "/.part " + staging + "/data.grf")},
      {"the new payload folder", without(staging + "/sound/fx", "rename " + staging + " ")},
      {"the staging folder that got .launcher", without(staging, "rename " + staging + " ")},
      {"the managed folder after the staging folder's rename", without(".", "rename .part active.json")},
      {"the managed folder after active.json", without(".", "the end")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NE(orderFaults(r.calls, staging), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace orvane::test
