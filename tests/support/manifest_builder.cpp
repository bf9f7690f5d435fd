/*
 * Builds manifests in memory as plain records, then turns them into JSON text and signs that text.
 * The factories fill the member m with entries whose digests are derived from paths, so no real
 * file is needed, and callers may change m freely afterwards. Signing serialises m as it stands at
 * that moment, so edits must come before it.
 */
#include "tests/support/manifest_builder.h"

#include "launcher/starter.h"
#include "platform/crypto.h"

namespace orvane::test {

namespace {
nlohmann::ordered_json entryJson(const entry& e) {
  return {{"Path", e.Path}, {"Bytes", e.Bytes}, {"SHA256", e.SHA256}, {"Executable", e.Executable}};
}
}  // namespace

// Size and digest both come from content, so bytes served from the same content will match the
// entry.
entry fileEntry(std::string path, std::string_view content, bool executable) {
  return entry{std::move(path), static_cast<std::int64_t>(content.size()), digestText(sha256Of(content)), executable};
}

entry sizedEntry(std::string path, std::int64_t bytes, bool executable) {
  // The digest is taken before path is moved into the entry; it hashes the path text, not any file
  // of this size, so a download could not match it.
  std::string digest = digestText(sha256Of(path));
  return entry{std::move(path), bytes, std::move(digest), executable};
}

std::vector<entry> launcherEntries(std::int64_t bytes) {
  std::vector<entry> out;
  for (const char* name : {"Orvane-Core-darwin-arm64", "Orvane-Core-darwin-amd64", "Orvane-Core-windows-386.exe",
                           "Orvane-Core-windows-amd64.exe"}) {
    out.push_back(sizedEntry(name, bytes, true));
  }
  return out;
}

std::vector<entry> requiredFiles(std::int64_t bytes) {
  std::vector<entry> out;
  for (const char* path :
       {"Launcher.exe", "Velmor.exe", "Setup.exe", "launch.json", "data.grf", "ftwrk.lex", "data/orvane_local.xml",
        "data/orvane_second.xml", "BGM/01.mp3", "Mp3dec.asi", "Mss32.dll", "Mssfast.m3d", "binkw32.dll", "cps.dll",
        "dbghelp.dll", "ddraw.dll", "granny2.dll", "ijl15.dll", "macos/.support/launch.py",
        "macos/.support/launch.json", "macos/.support/client-integrity.json", "macos/.support/native-window.dylib",
        "macos/.support/wine-install.py", "macos/.support/wine-settings.reg", "macos/.support/wine-support.json",
        "macos/.support/wine-support.tar.gz"}) {
    out.push_back(sizedEntry(path, bytes));
  }
  return out;
}

std::vector<std::string> blockDigests(std::string_view seed, std::int64_t count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  // Hashes seed#0, seed#1 and so on, so each block of one file gets a different digest and a
  // swapped order is noticeable.
  for (std::int64_t i = 0; i < count; ++i) out.push_back(digestText(sha256Of(std::string(seed) + "#" + std::to_string(i))));
  return out;
}

manifestBuilder manifestBuilder::player(std::uint32_t release) {
  manifestBuilder b;
  b.m.Schema = 1;
  b.m.World = "orvane";
  b.m.Episode = "episode1";
  b.m.State = "ready";
  // Goes through release() so that the number and the files base cannot disagree.
  b.release(release);
  b.m.Files = requiredFiles();
  b.m.Launchers = launcherEntries();
  b.m.Notice = "notice";
  return b;
}

manifestBuilder manifestBuilder::local(std::uint32_t release) {
  manifestBuilder b;
  b.m.Schema = 1;
  b.m.World = "orvane-local";
  b.m.Episode = "episode1";
  b.m.State = "ready";
  b.release(release);
  // A single launcher, the one launcherName() gives; Files stays empty and Notice is left unset.
  b.m.Launchers = {sizedEntry(launcherName(), 1024, true)};
  return b;
}

manifestBuilder& manifestBuilder::release(std::uint32_t n) {
  m.Release = n;
  // For release 25 this gives releases/25/files/, with no leading slash and with a trailing one,
  // so that an entry's path can be appended directly.
  m.FilesBase = "releases/" + std::to_string(n) + "/files/";
  return *this;
}

manifestBuilder& manifestBuilder::largeFile(std::string path, std::int64_t bytes) {
  // Blocks stays absent until the first large file, which keeps the member out of the JSON of
  // manifests without one.
  if (!m.Blocks) m.Blocks.emplace();
  (*m.Blocks)[path] = blockDigests(path, (bytes + kBlockSize - 1) / kBlockSize);
  // The path is moved last because it has just served as the map key and as the seed. The count
  // above rounds up: kBlockSize bytes give one digest, kBlockSize + 1 give two.
  m.Files.push_back(sizedEntry(std::move(path), bytes));
  return *this;
}

nlohmann::ordered_json manifestBuilder::toJson() const {
  // The ordered type keeps members in insertion order, so the order of these statements decides
  // the bytes that get signed.
  nlohmann::ordered_json j;
  j["Schema"] = m.Schema;
  j["World"] = m.World;
  j["Episode"] = m.Episode;
  j["State"] = m.State;
  j["Release"] = m.Release;
  j["files_base"] = m.FilesBase;
  // Created explicitly so that a manifest without files is written with an empty array rather than
  // without the member.
  j["Files"] = nlohmann::ordered_json::array();
  for (const entry& e : m.Files) j["Files"].push_back(entryJson(e));
  if (!m.Launchers.empty()) {
    j["launchers"] = nlohmann::ordered_json::array();
    for (const entry& e : m.Launchers) j["launchers"].push_back(entryJson(e));
  }
  j["Notice"] = m.Notice;
  if (m.Blocks) {
    j["blocks"] = nlohmann::ordered_json::object();
    for (const auto& [path, list] : *m.Blocks) j["blocks"][path] = list;
  }
  return j;
}

signedManifest manifestBuilder::signBody(const ed25519Signer& key, std::string body) {
  // The signature covers these exact bytes and is made before body is moved out. Parsing and
  // dumping the JSON again could change the text and break the match.
  std::string signature = key.sign(body);
  return signedManifest{std::move(body), std::move(signature)};
}

}  // namespace orvane::test
