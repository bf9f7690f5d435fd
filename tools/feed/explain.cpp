// Words for a refusal. The verdict is always the program's (clientVerdict); this only
// names the first part of the manifest that a rule of the mode refuses, so that the
// publisher knows what to change. The shared rules (safe, completeGame,
// validLaunchers, validBlocks) are called, not restated.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "launcher/blocks.h"
#include "launcher/starter.h"
#include "platform/slashpath.h"
#include "platform/text.h"
#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// Largest number of nine digits. The refusal text in whyRefused and the nine-digit limit in
// episodeForm state the same bound by hand, so the three must change together.
constexpr std::uint32_t kLastRelease = 999'999'999;

// Works on the text alone, so a long number cannot overflow: at most nine digits with a first
// digit other than 0 is exactly 1 to 999999999. "episode27" passes; "episode", "episode027" and
// "episode1234567890" do not.
bool episodeForm(std::string_view episode) {
  constexpr std::string_view kPrefix = "episode";
  if (!episode.starts_with(kPrefix)) return false;
  const std::string_view number = episode.substr(kPrefix.size());
  return !number.empty() && number.size() <= 9 && number.front() != '0' &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// An empty result means no objection. `files` must hold payload paths already in lower case,
// because the lookup below lowers the launcher's name and nothing else.
std::string whyLauncher(const entry& e, const std::unordered_set<std::string>& files) {
  const auto names = launcherNames();
  // The name must match exactly, case included; the full list goes into the message so that the
  // publisher can pick the right one.
  if (std::find(names.begin(), names.end(), e.Path) == names.end()) {
    std::vector<std::string> all(names.begin(), names.end());
    return "the launcher " + quoted(e.Path) + " is not named for a platform of the format (" + joined(all) + ")";
  }
  if (files.contains(asciiLower(e.Path)))
    return "the launcher " + quoted(e.Path) + " has the name of a payload file: keep launchers out of the game folder";
  if (e.Bytes < 1 || e.Bytes > 33'554'432)
    return "the launcher " + quoted(e.Path) + " is " + std::to_string(e.Bytes) +
           " bytes; a core launcher is 1 byte to 32 MiB (33554432 bytes)";
  return {};
}

// Checks run from cheap and general to specific, and the first hit is returned. Later steps lean
// on earlier ones: the folder clash needs every path collected, and the list of missing game files
// makes sense only for a non-empty release.
std::string whyFiles(const manifest& m, feedMode mode) {
  if (m.Files.size() > 100'000) return "the folder holds " + std::to_string(m.Files.size()) + " files; a release holds at most 100000";
  // Lower-case path to the path as written: the key finds clashes, the value lets a message show
  // the publisher's own spelling.
  std::unordered_map<std::string, std::string> seen;
  std::int64_t total = 0;
  for (const entry& e : m.Files) {
    // safe alone decides; the message retells its rule in words and has to be kept in step with
    // it.
    if (!safe(e.Path))
      return "the path " + quoted(e.Path) +
             " is refused by the program's path rule: at most 240 bytes; each element of ASCII letters, digits, "
             "\"_\", \".\", \" \" and \"-\", not ending in \".\" or \" \", not a device name (con, prn, aux, nul, "
             "com1-9, lpt1-9, alone or before a \".\"); nothing under \".launcher\"";
    // emplace leaves an existing entry alone, so on a clash `at` still holds the earlier spelling:
    // "Maps/a.dat" followed by "maps/A.dat" names both.
    const auto [at, fresh] = seen.emplace(asciiLower(e.Path), e.Path);
    if (!fresh) return "the paths " + quoted(at->second) + " and " + quoted(e.Path) + " differ only in case";
    // Exactly 4294967296 bytes still passes. With at most 100000 files of that size the sum stays
    // near 4.3e14, far below the limit of a 64-bit integer.
    if (e.Bytes > 4'294'967'296) return "the file " + quoted(e.Path) + " is " + std::to_string(e.Bytes) + " bytes; a file is at most 4 GiB";
    total += e.Bytes;
  }
  // A second pass, since the file that clashes with a folder may come later in the list than the
  // files inside that folder.
  for (const auto& [lower, path] : seen) {
    // Climbs one folder at a time: for "a/b/c" it looks up "a/b", then "a", and stops at ".". The
    // keys are lower case, so a file "A" clashes as well.
    for (std::string up = slashpath::parent(lower); up != "."; up = slashpath::parent(up)) {
      if (seen.contains(up)) return "the file " + quoted(seen.at(up)) + " has the name of a folder of " + quoted(path) + " (the program ignores case)";
    }
  }
  if (total > 12'884'901'888) return "the files add up to " + std::to_string(total) + " bytes; a release is at most 12 GiB";
  if (mode == feedMode::player && m.Files.empty()) return "the player rules need the game's files";
  // completeGame gives the verdict; the loop below only works out which names to show. An empty
  // file counts as missing, and so does a name in another case.
  if (!m.Files.empty() && !completeGame(m.Files)) {
    std::vector<std::string> missing;
    for (const std::string_view required : requiredGameFiles()) {
      const bool there = std::any_of(m.Files.begin(), m.Files.end(),
                                     [&](const entry& e) { return e.Path == required && e.Bytes > 0; });
      if (!there) missing.push_back(quoted(required));
    }
    return "the game lacks required files (each must be there, in this case, and not empty): " + joined(missing);
  }
  // Reached without files only outside the player rules, where a release may consist of launchers
  // alone.
  if (m.Files.empty() && m.Launchers.empty()) return "a release without files needs a launcher (--launcher FILE)";
  return {};
}

}  // namespace

// Returns the first reason found. Empty means that no check here objects, not that the program
// accepts the manifest: that verdict is clientVerdict's.
std::string whyRefused(const manifest& m, feedMode mode) {
  const bool bootstrap = mode == feedMode::bootstrap;
  const std::string_view world = mode == feedMode::local ? "orvane-local" : "orvane";
  if (m.World != world)
    return "the world is " + quoted(m.World) + "; the " + std::string(modeName(mode)) + " rules read " + quoted(world);
  if (m.Release < 1 || m.Release > kLastRelease) return "release numbers run from 1 to 999999999";
  // The lower bound depends on the mode: 25 for bootstrap, 20 for player, and 1 for local, which
  // has just the general range above.
  if (bootstrap && m.Release < 25) return "the program reads releases from 25 on (its bootstrap rules)";
  if (mode == feedMode::player && m.Release < 20) return "the player rules take releases from 20 on";

  // Under the bootstrap rules the notice, the episode and the files are not judged here, so a
  // fault in them gets no words in that mode.
  if (!bootstrap) {
    if (m.Notice.size() > 262'144) return "the notice is " + std::to_string(m.Notice.size()) + " bytes; it is at most 262144";
    if (m.Notice.find('\0') != std::string::npos) return "the notice holds a NUL character";
    if (mode == feedMode::player) {
      if (!episodeForm(m.Episode))
        return "the episode " + quoted(m.Episode) + " is not \"episode\" and a number from 1 to 999999999 without leading zeros";
      if (m.Notice.empty()) return "the player rules need a notice for the players (--notice TEXT)";
    } else if (m.Episode != "episode1") {
      return "a local release's episode is \"episode1\"";
    }
    if (std::string why = whyFiles(m, mode); !why.empty()) return why;
  }

  // Stays empty for bootstrap, so there the clash between a launcher and a payload file is never
  // reported.
  std::unordered_set<std::string> files;
  if (!bootstrap) {
    for (const entry& e : m.Files) files.insert(asciiLower(e.Path));
  }
  std::unordered_set<std::string> named;
  for (const entry& e : m.Launchers) {
    if (std::string why = whyLauncher(e, files); !why.empty()) return why;
    if (!named.insert(e.Path).second) return "the launcher " + quoted(e.Path) + " is given twice";
  }
  // Comparing counts is enough: the loop above has let through only known names, each once, so a
  // different count means that some are lacking. A local release may leave launchers out.
  if (mode != feedMode::local && m.Launchers.size() != launcherNames().size()) {
    std::vector<std::string> lacking;
    for (const std::string_view name : launcherNames()) {
      if (!named.contains(std::string(name))) lacking.push_back(quoted(name));
    }
    return "the program needs a core launcher for each of the four platforms; missing: " + joined(lacking);
  }
  // The program's own rules come last, as a net for what the checks above do not explain; placed
  // earlier, they would hide the more precise reasons.
  if (!validLaunchers(m.Launchers, files)) return "the launchers are refused by the program's launcher rule";
  if (mode == feedMode::player && !validBlocks(m)) return "the block lists do not match the large files";
  return {};
}

}  // namespace orvane::feedtool
