#include "tests/crash/crash_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

std::string digestOf(std::string_view bytes) { return digestText(sha256Of(bytes)); }

std::string relativeTo(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

std::string block(std::string_view seed) { return repeated(seed, 256); }
std::string shortBlock(std::string_view seed) { return repeated(seed, 3); }

}  // namespace

crashScenario representativePatch() {
  crashScenario s;
  s.name = "representative";
  s.olderExtra = {{"bin/tool", "tool", true}, {"maps/a.map", "map a"}};
  s.olderLarge = {{"big.bin", block("A") + shortBlock("C1")}};
  s.newerExtra = {{"bin/tool", "tool", true}, {"maps/a.map", "map a"}, {"data.grf", "data of release 31"},
                  {"sound/fx/new.wav", "new sound"}};
  s.newerLarge = {{"big.bin", block("A") + shortBlock("C2")}};
  return s;
}

crashScenario firstInstall() {
  crashScenario s;
  s.name = "first install";
  s.olderInstalled = false;
  s.newerExtra = {{"bin/tool", "tool", true}, {"sound/fx/new.wav", "new sound"}};
  s.newerLarge = {{"big.bin", block("A") + shortBlock("C2")}};
  return s;
}

crashScenario shiftedBlocks() {
  crashScenario s;
  s.name = "shifted blocks";
  s.olderExtra = {{"maps/a.map", "map a"}, {"maps/old.map", "dropped"}};
  s.olderLarge = {{"big.bin", block("A") + block("B") + shortBlock("C")}};
  s.newerExtra = {{"maps/a.map", "map a v2"}};
  s.newerLarge = {{"big.bin", pattern("inserted") + block("A") + block("B") + shortBlock("C")}};
  return s;
}

crashScenario resumedPatch(const std::string& call, double fraction, const std::string& where) {
  crashScenario s = representativePatch();
  s.name = "resumed after a kill at " + call + " " +
           (where.empty() ? std::to_string(static_cast<int>(fraction * 100)) + "%" : "of " + where);
  s.startKilledAt = call;
  s.startFraction = fraction;
  s.startWhere = where;
  return s;
}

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
    const int n = s.startWhere.empty()
                      ? std::max(1, static_cast<int>(callCounts(patch(scratch), work_)[s.startKilledAt] * s.startFraction))
                      : invocationWith(patch(scratch), s.startKilledAt, s.startWhere, work_);
    fs::remove_all(scratch);
    const injectedRun killed = runInjected(patch(pristine_), pristine_, {s.startKilledAt, n}, "signal=SIGKILL", work_);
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

command crashBench::patch(const std::string& folder) const {
  return {{helperPath("patch_runner"), pf_.server.origin(), keyHex_, folder, "quiet"}, {}};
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
      out[rel] = digests_.of(it->path().string());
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
    state.insert(general(rel) + " " + kind + (content ? " " + digests_.of(item.path().string()) : ""));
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
