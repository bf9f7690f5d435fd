/*
 * Judges a managed folder on disk against what an older and a newer release may leave in it.
 * imageOf lists the exact paths and digests of a release folder, and the constructor records the
 * older folder as it stands, so it has to run before the patch under test. inspect then checks the
 * selection and the older folder, builds the state text, and sorts the remaining top-level entries
 * into block store, staging folder and release folders. Faults are collected, so one run reports
 * them together.
 */
#include "tests/support/managed_check.h"

#include <filesystem>

#include "launcher/install.h"
#include "platform/crypto.h"
#include "tests/support/support.h"

namespace orvane::test {

namespace fs = std::filesystem;

namespace {

// Works on the path text alone, so a link is named by where it stands and not by its target.
std::string relativeTo(const fs::path& p, const fs::path& base) { return p.lexically_relative(base).generic_string(); }

}  // namespace

releaseImage imageOf(std::uint32_t number, const std::string& body, const std::string& signature,
                     const std::map<std::string, std::string>& files) {
  releaseImage k;
  k.number = number;
  k.digest = digestText(sha256Of(body));
  for (const auto& [path, digest] : files) {
    k.expected[path] = digest;
    k.payload.insert(path);
  }
  // The installed copy is the manifest body itself, so its digest equals the release's own.
  // inspect relies on this to tell which release a folder holds.
  k.expected[".launcher/installed.json"] = k.digest;
  k.expected[".launcher/release.sig"] = digestText(sha256Of(signature));
  return k;
}

managedCheck::managedCheck(const std::optional<releaseImage>& older, const std::string& olderFolder,
                           const std::string& managed, releaseImage newer, std::set<std::string> blocks)
    : older_(older), olderFolder_(olderFolder), newer_(std::move(newer)), blocks_(std::move(blocks)) {
  // Done in the body because snapshot uses digests_, the last member to be constructed.
  if (older_) olderSnapshot_ = snapshot(joinPath(managed, olderFolder_));
}

managedCheck::listing managedCheck::snapshot(const std::string& folder) const {
  listing out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = relativeTo(it->path(), folder);
    // Links are tested first, as the other two tests follow them: a link to a folder would
    // otherwise be listed as a folder.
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
  // A walk that broke off leaves an entry "?", which no release expects, so it shows up as a fault
  // and does not pass for a shorter listing.
  if (ec) out["?"] = ec.message();
  return out;
}

std::vector<std::string> managedCheck::releaseFaults(const std::string& name, const listing& list,
                                                     const releaseImage& k) {
  std::vector<std::string> out;
  std::set<std::string> folders;
  for (const auto& [path, digest] : k.expected) {
    // The image lists files only, so the allowed folders are derived from their parents:
    // "a/b/c.txt" allows "a/b" and "a".
    for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) folders.insert(p.generic_string());
  }
  for (const auto& [rel, digest] : list) {
    if (digest == "folder") {
      if (!folders.contains(rel)) out.push_back(name + "/" + rel + ": a folder the release does not have");
      continue;
    }
    // A link or odd entry carries a word in place of a digest, so even under an expected path it
    // is reported as wrong.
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

managedCheck::verdict managedCheck::inspect(const std::string& folder) const {
  verdict v;
  std::vector<std::string>& out = v.faults;
  auto r = root::open(folder);
  if (!r) return {{"the managed folder cannot be opened"}, {}, ""};
  auto selection = readSelection(*r);
  const releaseImage* selected = nullptr;
  if (!selection) {
    // A missing active.json is sound only when no older release was installed; any other read
    // error is a fault in either case.
    if (!notExist(selection.error())) out.push_back("active.json cannot be read: " + selection.error().message());
    if (older_) out.push_back("the selection of the older release is gone");
  } else {
    if (selection->Digest == newer_.digest) selected = &newer_;
    if (older_ && selection->Digest == older_->digest) selected = &*older_;
    if (selected == nullptr) out.push_back("active.json names an unknown release");
    if (selected != nullptr && selection->Release != selected->number) out.push_back("active.json: wrong release number");
    if (!selection->ContentDigest.empty()) out.push_back("active.json: a content digest after a patch");
    if (!fs::is_directory(joinPath(folder, selection->Folder))) out.push_back("active.json names a missing folder");
    if (older_ && selected == &*older_ && selection->Folder != olderFolder_) out.push_back("the older release moved");
    v.s.selectsNewer = selected == &newer_;
    v.s.selectsOlder = older_ && selected == &*older_;
  }
  // Compared whatever the selection says: the older folder must stay as recorded even once the
  // newer release is selected.
  if (older_ && snapshot(joinPath(folder, olderFolder_)) != olderSnapshot_) {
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
  // A set sorts the lines and folds equal ones, so neither the order of the directory walk nor the
  // number of temporary files in a folder changes the text.
  std::set<std::string> state;
  if (selection) state.insert("selects " + selection->Digest + " " + general(selection->Folder));
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string rel = relativeTo(item.path(), folder);
    // The older folder has its own comparison above, and the selection is already in the text
    // through its "selects" line.
    if ((older_ && rel.substr(0, rel.find('/')) == olderFolder_) || rel == kSelectionFile) continue;
    const std::string kind = item.is_symlink() ? "link" : item.is_directory() ? "folder" : "file";
    const bool content = kind == "file" && !temporaryName(item.path().filename().string());
    state.insert(general(rel) + " " + kind + (content ? " " + digests_.of(item.path().string()) : ""));
  }
  for (const std::string& line : state) v.state += line + "\n";
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name == kSelectionFile || (older_ && name == olderFolder_)) continue;
    if (item.is_symlink()) {
      out.push_back(name + ": a link");
    } else if (item.is_regular_file() && temporaryName(name)) {
      // What a write cut short leaves beside active.json: never under a final name.
    } else if (name == kBlockStore) {
      for (const auto& [digest, got] : snapshot(item.path().string())) {
        // A regular file is listed by its 64-character digest, while "folder", "link" and "other"
        // are shorter, so the length tells whether the entry is a file.
        if (temporaryName(digest) && got.size() == 64) continue;
        if (!blocks_.contains(digest) || got.size() != 64) {
          out.push_back(".blocks/" + digest + ": unknown");
        } else if (got != digest) {
          // A block is named by its own digest, so the name is all that is needed to check the
          // content.
          out.push_back(".blocks/" + digest + ": partial or wrong");
        } else {
          v.s.stored.insert(digest);
        }
      }
    } else if (name == staging) {
      for (const auto& [rel, digest] : snapshot(item.path().string())) {
        // Staging may be incomplete at any moment, so missing files are no fault here, unlike in a
        // release folder. The two .launcher files are checked but not counted as staged, since
        // they are not payload.
        if (digest == "folder" || temporaryName(fs::path(rel).filename().string())) continue;
        const auto want = newer_.expected.find(rel);
        if (want == newer_.expected.end()) {
          out.push_back(name + "/" + rel + ": not part of the release");
        } else if (digest != want->second) {
          out.push_back("staged " + rel + ": partial or wrong");
        } else if (newer_.payload.contains(rel)) {
          v.s.staged.insert(rel);
        }
      }
    } else if (name.starts_with("client-") && item.is_directory()) {
      const listing list = snapshot(item.path().string());
      const auto copy = list.find(".launcher/installed.json");
      const std::string body = copy == list.end() ? std::string() : copy->second;
      // The folder's release is decided by its installed manifest, not by the number in its name.
      const releaseImage* k = body == newer_.expected.at(".launcher/installed.json") ? &newer_ : nullptr;
      if (older_ && body == older_->expected.at(".launcher/installed.json")) k = &*older_;
      if (k == nullptr) {
        out.push_back(name + ": a release folder without a known manifest");
        continue;
      }
      // The folder that active.json names must hold the release whose digest active.json gives.
      if (selection && selection->Folder == name && k != selected) out.push_back(name + ": selected for another release");
      std::vector<std::string> found = releaseFaults(name, list, *k);
      // Only a complete newer folder that is not selected counts as the window; one with faults is
      // reported below instead.
      if (k == &newer_ && found.empty() && !(selection && selection->Folder == name)) v.s.window = true;
      for (std::string& f : found) out.push_back(std::move(f));
    } else {
      out.push_back(name + ": unknown entry");
    }
  }
  return v;
}

}  // namespace orvane::test
