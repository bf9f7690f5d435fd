// Manifest records, the path and completeness rules, and release verification.
#include "launcher/release.h"

#include <algorithm>
#include <array>

#include "launcher/blocks.h"
#include "launcher/player.h"
#include "launcher/starter.h"
#include "platform/slashpath.h"
#include "platform/text.h"

namespace orvane {

namespace {

// Turns the fetched bytes of a release manifest into a checked release record, or fails with
// errVerify. The two verify functions test the key length and the Ed25519 signature first, then
// pass the body to their manifest function, which decodes the JSON through a field table and
// applies its rules. Only after that does makeRelease join the manifest with its raw bytes and
// digest. The channel route judges files, blocks and launchers; the bootstrap route judges a few
// header fields and the launchers. Apart from constants, calls share only the field tables, which
// are built on first use and never changed.
constexpr std::size_t kMaxPathBytes = 240;
// The largest nine-digit number, matching the nine digits playerEpisode allows.
constexpr std::uint32_t kMaxRelease = 999'999'999;
constexpr std::uint32_t kMinPlayerRelease = 20;
constexpr std::uint32_t kMinBootstrapRelease = 25;
constexpr std::size_t kMaxFiles = 100'000;
constexpr std::size_t kMaxNoticeBytes = 262'144;
constexpr std::int64_t kMaxFileBytes = 4'294'967'296;    // 4 GiB
// Three files at the 4 GiB limit reach this sum exactly and pass; one more byte fails.
constexpr std::int64_t kMaxTotalBytes = 12'884'901'888;  // 12 GiB
constexpr std::size_t kPlayerLaunchers = 4;

// completeGame compares these names byte for byte, case included. The size must match the list:
// with fewer names the rest would be empty views, which no safe path equals, so every channel
// release that lists files would fail.
constexpr std::array<std::string_view, 26> kRequiredFiles = {
    "Launcher.exe",
    "Velmor.exe",
    "Setup.exe",
    "launch.json",
    "data.grf",
    "ftwrk.lex",
    "data/orvane_local.xml",
    "data/orvane_second.xml",
    "BGM/01.mp3",
    "Mp3dec.asi",
    "Mss32.dll",
    "Mssfast.m3d",
    "binkw32.dll",
    "cps.dll",
    "dbghelp.dll",
    "ddraw.dll",
    "granny2.dll",
    "ijl15.dll",
    "macos/.support/launch.py",
    "macos/.support/launch.json",
    "macos/.support/client-integrity.json",
    "macos/.support/native-window.dylib",
    "macos/.support/wine-install.py",
    "macos/.support/wine-settings.reg",
    "macos/.support/wine-support.json",
    "macos/.support/wine-support.tar.gz",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "^[a-zA-Z0-9_. -]+$"
bool componentChars(std::string_view element) {
  // all_of is true for an empty range, so an empty element has to be refused here.
  if (element.empty()) return false;
  return std::all_of(element.begin(), element.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '.' || c == ' ' ||
           c == '-';
  });
}

// "releases/<n>/files/" with n in decimal, no leading zeros.
std::string filesBaseFor(std::uint32_t release) { return "releases/" + std::to_string(release) + "/files/"; }

// "^episode[1-9][0-9]{0,8}$"
bool playerEpisode(std::string_view episode) {
  constexpr std::string_view kPrefix = "episode";
  if (!episode.starts_with(kPrefix)) return false;
  const std::string_view number = episode.substr(kPrefix.size());
  // The digits are judged as text, so no number can overflow: "episode12" passes, "episode",
  // "episode0" and "episode012" do not.
  return !number.empty() && number.size() <= 9 && number.front() != '0' &&
         std::all_of(number.begin(), number.end(), isDigit);
}

// Keeps the body as received instead of encoding the manifest again, because the signature and the
// digest hold only for those exact bytes.
release makeRelease(manifest&& m, std::string_view body, std::string_view signature) {
  release r;
  // The cast assigns just the manifest base of r; the members release adds are filled below.
  static_cast<manifest&>(r) = std::move(m);
  r.body = std::string(body);
  r.signature = std::string(signature);
  r.digest = sha256Of(body);
  return r;
}

// The rules of steps 8 to 13 of a channel release; the manifest is signed and read.
bool channelRules(const manifest& m, bool player) {
  if (m.State != "ready") return false;
  if (m.Release < 1 || m.Release > kMaxRelease) return false;
  if (m.Files.size() > kMaxFiles) return false;
  if (m.Notice.size() > kMaxNoticeBytes || m.Notice.find('\0') != std::string::npos) return false;

  if (m.Schema != 1) return false;
  // Ties the folder to the release number: release 31 must name "releases/31/files/".
  if (m.FilesBase != filesBaseFor(m.Release)) return false;
  if (player) {
    if (m.World != "orvane" || !playerEpisode(m.Episode)) return false;
    if (m.Release < kMinPlayerRelease || m.Files.empty() || m.Launchers.size() != kPlayerLaunchers ||
        m.Notice.empty())
      return false;
    if (!validBlocks(m)) return false;
  } else {
    if (m.World != "orvane-local" || m.Episode != "episode1") return false;
    // An empty block list also counts as a value, so it is refused too.
    if (m.Blocks.has_value()) return false;
  }

  // Lower-cased paths of all files, used for the duplicate test, the folder test and the launcher
  // rules.
  std::unordered_set<std::string> seen;
  seen.reserve(m.Files.size() * 2);
  std::int64_t total = 0;
  for (const entry& e : m.Files) {
    if (!safe(e.Path)) return false;
    // safe admits ASCII only, so ASCII lower-casing is the whole of it.
    if (!seen.insert(asciiLower(e.Path)).second) return false;
    if (!validDigest(e.SHA256)) return false;
    // Zero bytes is allowed here, but completeGame does not count an empty file as present.
    if (e.Bytes < 0 || e.Bytes > kMaxFileBytes) return false;
    total += e.Bytes;  // at most 100,000 * 4 GiB: no overflow
  }
  // No file is a folder of another, whatever the case of either.
  for (const std::string& path : seen) {
    // Walks up the parents: "data/ui/a.txt" looks up "data/ui", then "data". It needs the full
    // set, since a file may be listed after the paths beneath it. The test cut > 0 keeps cut - 1
    // from wrapping.
    for (std::size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0; cut = path.rfind('/', cut - 1)) {
      if (seen.contains(path.substr(0, cut))) return false;
    }
  }
  // A manifest that lists files must list the whole game; one without files must at least bring
  // launchers. Player releases without files were refused above, so the second form is for local
  // ones.
  if (!m.Files.empty() ? !completeGame(m.Files) : m.Launchers.empty()) return false;
  if (total > kMaxTotalBytes) return false;
  return validLaunchers(m.Launchers, seen);
}

}  // namespace

bool validDigest(std::string_view text) {
  // Upper-case hex fails, so each digest has a single spelling.
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); });
}

const json::record<entry>& entryRecord() {
  static const auto r = json::record<entry>()
                            .field<&entry::Path>("Path")
                            .field<&entry::Bytes>("Bytes")
                            .field<&entry::SHA256>("SHA256")
                            .field<&entry::Executable>("Executable");
  return r;
}

const json::record<manifest>& manifestRecord() {
  static const auto r = json::record<manifest>()
                            .field<&manifest::Schema>("Schema")
                            .field<&manifest::World>("World")
                            .field<&manifest::Episode>("Episode")
                            .field<&manifest::State>("State")
                            .field<&manifest::Release>("Release")
                            .field<&manifest::FilesBase>("files_base")
                            .field<&manifest::Files>("Files", entryRecord())
                            .field<&manifest::Launchers>("launchers", entryRecord())
                            .field<&manifest::Notice>("Notice")
                            .field<&manifest::Blocks>("blocks");
  return r;
}

const json::record<manifest>& bootstrapRecord() {
  // Episode, Files, Notice and Blocks have no field here, so they keep their defaults in the
  // manifest.
  static const auto r = json::record<manifest>()
                            .field<&manifest::Schema>("Schema")
                            .field<&manifest::World>("World")
                            .field<&manifest::State>("State")
                            .field<&manifest::Release>("Release")
                            .field<&manifest::FilesBase>("files_base")
                            .field<&manifest::Launchers>("launchers", entryRecord());
  return r;
}

// "(?i)^(con|prn|aux|nul|com[1-9]|lpt[1-9])($|[.])"
bool reservedDeviceName(std::string_view element) {
  const std::string lower = asciiLower(element.substr(0, 5));
  // Callers have already matched n characters, so element[n] is in range when the sizes differ.
  // "con.txt" and "com1.log" are reserved; "console" and "com10" are not.
  const auto endsName = [&](std::size_t n) { return element.size() == n || element[n] == '.'; };
  const std::string_view head = std::string_view(lower).substr(0, 3);
  if (head == "con" || head == "prn" || head == "aux" || head == "nul") return endsName(3);
  if ((head == "com" || head == "lpt") && lower.size() >= 4 && lower[3] >= '1' && lower[3] <= '9') return endsName(4);
  return false;
}

bool safe(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  // A path that cleaning would change is refused, not repaired.
  if (slashpath::clean(path) != path) return false;
  // Compares only the first nine characters, so ".Launcher/x" and ".launcher2" are both refused.
  if (asciiLower(path.substr(0, 9)) == ".launcher") return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const std::string_view element = path.substr(start, end == std::string_view::npos ? end : end - start);
    // A leading, trailing or doubled slash yields an empty element, which componentChars refuses;
    // back() below relies on that.
    if (!componentChars(element) || reservedDeviceName(element)) return false;
    if (element.back() == ' ' || element.back() == '.') return false;  // also "." and ".."
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::span<const std::string_view> requiredGameFiles() { return kRequiredFiles; }

bool completeGame(const std::vector<entry>& files) {
  // One flag per required name, so a repeated entry cannot stand in for a missing one.
  std::array<bool, kRequiredFiles.size()> found{};
  for (const entry& e : files) {
    if (e.Bytes <= 0) continue;
    const auto at = std::find(kRequiredFiles.begin(), kRequiredFiles.end(), e.Path);
    if (at != kRequiredFiles.end()) found[static_cast<std::size_t>(at - kRequiredFiles.begin())] = true;
  }
  return std::all_of(found.begin(), found.end(), [](bool f) { return f; });
}

Result<manifest> channelManifest(std::string_view body, bool player) {
  manifest m;
  if (json::read(body, manifestRecord(), m, json::mode::strict)) return fail(errVerify);
  if (!channelRules(m, player)) return fail(errVerify);
  return m;
}

Result<manifest> bootstrapManifest(std::string_view body) {
  manifest m;
  if (json::read(body, bootstrapRecord(), m, json::mode::lenient)) return fail(errVerify);
  if (m.Schema != 1 || m.World != "orvane" || m.State != "ready" || m.Release < kMinBootstrapRelease ||
      m.Release > kMaxRelease || m.FilesBase != filesBaseFor(m.Release))
    return fail(errVerify);
  // This route reads no file list, so the launchers are checked against an empty set.
  if (m.Launchers.size() != kPlayerLaunchers || !validLaunchers(m.Launchers, {})) return fail(errVerify);
  return m;
}

Result<release> verifyChannel(std::string_view key, std::string_view body, std::string_view signature, bool player) {
  // The key is 32 raw bytes; its 64-digit hex form would fail here.
  if (key.size() != 32) return fail(errVerify);
  // Nothing of an unsigned body is decoded.
  if (!ed25519Verify(key, body, signature)) return fail(errVerify);
  auto m = channelManifest(body, player);
  if (!m) return fail(m.error());
  return makeRelease(std::move(*m), body, signature);
}

Result<release> verifyBootstrap(std::string_view key, std::string_view body, std::string_view signature) {
  if (key.size() != 32) return fail(errVerify);
  // As in verifyChannel, the signature comes before any decoding, which matters more here because
  // the body is read leniently.
  if (!ed25519Verify(key, body, signature)) return fail(errVerify);
  auto m = bootstrapManifest(body);
  if (!m) return fail(m.error());
  return makeRelease(std::move(*m), body, signature);
}

}  // namespace orvane
