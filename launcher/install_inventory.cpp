// The folder inventory: nothing may stand in a release or staging folder but what an
// installation of the payload implies, besides what the game writes in tolerant mode.
#include "launcher/install.h"

#include <array>
#include <unordered_set>

#include "launcher/player.h"
#include "platform/slashpath.h"
#include "platform/text.h"

namespace orvane {

namespace {

// "^[.]part-[0-9a-f]{16}$": what writeNew leaves when it is cut short.
bool temporaryName(std::string_view name) {
  constexpr std::string_view prefix = ".part-";
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 16) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "^(second-)?(game[.]log|...|apply-error[.]json)([.]tmp)?$", case-sensitive.
bool gameWritten(std::string_view name) {
  static constexpr std::array<std::string_view, 7> bases{"game.log",          "bridge-error.log", "notice.txt",
                                                         "ui.json",           "installation.lock", "error.txt",
                                                         "apply-error.json"};
  if (name.starts_with("second-")) name.remove_prefix(7);
  for (std::string_view base : bases) {
    if (name == base) return true;
    if (name.size() == base.size() + 4 && name.starts_with(base) && name.ends_with(".tmp")) return true;
  }
  return false;
}

std::string_view parentOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

// The part of the last element from its last "." on; empty when it has none.
std::string_view extension(std::string_view path) {
  const std::string_view last = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = last.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

// Files and folders that the game and the core launcher write into the folder in force.
// ASCII lower-casing decides these names exactly as Unicode lower-casing would: the two
// non-ASCII letters that lower-case into ASCII become "i" and "k", which none of them
// holds.
bool tolerated(std::string_view folder, const std::string& path, const entryInfo& e) {
  if (!e.folder && parentOf(path) == std::string(folder) + "/.launcher" && gameWritten(e.name)) return true;
  std::string_view rel = path;
  const std::string lead = std::string(folder) + "/";
  if (rel.starts_with(lead)) rel.remove_prefix(lead.size());
  const std::string lower = asciiLower(rel);
  if (e.folder) return lower == "screenshot" || lower == "chat";
  const std::string_view dir = parentOf(lower);
  const std::string_view ext = extension(lower);
  if (dir == "screenshot") return ext == ".jpg" || ext == ".bmp" || ext == ".png";
  if (dir == "chat") return ext == ".txt";
  return false;
}

// What an installation of `payload` in `folder` holds: the folder, the payload files and
// their folders, the manifest copies and theirs.
std::unordered_set<std::string> expectedEntries(std::string_view folder, const std::vector<entry>& payload) {
  std::unordered_set<std::string> expected;
  expected.emplace(folder);
  for (const entry& e : payload) {
    // A path already in the set has its parents there too.
    for (std::string p = slashpath::join(folder, e.Path); p != "." && expected.insert(p).second;) {
      p = slashpath::parent(p);
    }
  }
  const std::string launcherFolder = slashpath::join(folder, ".launcher");
  expected.insert(launcherFolder);
  expected.insert(slashpath::join(launcherFolder, "installed.json"));
  expected.insert(slashpath::join(launcherFolder, "release.sig"));
  return expected;
}

}  // namespace

Error inventory(const root& r, std::string_view folder, const std::vector<entry>& payload, bool remove) {
  // An absolute folder would never walk up to "." below (the parent of "/" is "/"); the
  // root refuses it anyway.
  if (!confinedPath(folder)) return errOutsideRoot;
  const std::unordered_set<std::string> expected = expectedEntries(folder, payload);
  return r.walk(folder, [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found) return fail(found.error());
    const entryInfo& e = *found;
    if (e.link()) return fail(errFolder);
    if (!e.folder && !e.regular()) return fail(errFolder);
    if (expected.contains(path)) return walkNext::enter;
    if (remove) {
      if (!e.folder && temporaryName(e.name) && expected.contains(std::string(parentOf(path)))) {
        if (Error err = r.remove(path)) return fail(err);
        return walkNext::skip;
      }
      return fail(errFolder);
    }
    if (tolerated(folder, path, e)) return walkNext::enter;
    return fail(errFolder);
  });
}

Error removeTemporary(const root& r, std::string_view folder, const std::vector<entry>& payload) {
  if (!confinedPath(folder)) return {};
  const std::unordered_set<std::string> expected = expectedEntries(folder, payload);
  // Nothing is judged here: what does not belong is the inventory's to refuse.
  Error unflushed;
  (void)r.walk(folder, [&](const std::string& path, const Result<entryInfo>& found) -> Result<walkNext> {
    if (!found || found->link()) return walkNext::skip;
    if (expected.contains(path)) return found->folder ? walkNext::enter : walkNext::skip;
    if (found->regular() && temporaryName(found->name) && expected.contains(std::string(parentOf(path)))) {
      // A file left in place is met again by the inventory; one removed without a
      // lasting record of it is not.
      if (Error err = r.remove(path); matches(err, errUnflushed)) {
        unflushed = err;
        return fail(err);
      }
    }
    return walkNext::skip;
  });
  return unflushed;
}

}  // namespace orvane
