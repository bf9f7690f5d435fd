// The release manifest: its records, their rules, and the verification of a release
// (the feed client that fetches one: feed.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/crypto.h"
#include "platform/error.h"
#include "platform/json.h"

namespace orvane {

// Byte containers (keys, bodies, signatures) are std::string throughout.

// One file of a manifest.
struct entry {
  std::string Path;
  std::int64_t Bytes = 0;
  std::string SHA256;
  bool Executable = false;
};

// Block lists of large files: file path (as written in Files) -> block digests.
using blockLists = std::unordered_map<std::string, std::vector<std::string>>;

// The signed release manifest ("release.json").
struct manifest {
  std::int64_t Schema = 0;
  std::string World;
  std::string Episode;
  std::string State;
  std::uint32_t Release = 0;
  std::string FilesBase;            // member "files_base"
  std::vector<entry> Files;
  std::vector<entry> Launchers;     // member "launchers"
  std::string Notice;
  std::optional<blockLists> Blocks; // member "blocks"; absent when missing or null
};

// A verified release: made only by verifyChannel and verifyBootstrap.
struct release : manifest {
  std::string body;       // the exact signed bytes of "release.json"
  std::string signature;  // the 64 signature bytes as fetched
  sha256Digest digest{};  // SHA-256 of body
};

inline constexpr std::int64_t kBlockSize = 16'777'216;

// Verification of a fetched manifest and signature.
Result<release> verifyChannel(std::string_view key, std::string_view body, std::string_view signature, bool player);
Result<release> verifyBootstrap(std::string_view key, std::string_view body, std::string_view signature);
// What verification does with a body once its signature holds: the manifest read and
// judged by the channel rules (player or local) or by the bootstrap rules. Every
// failure is errVerify. Apart from the verify functions, only the fuzz targets call
// them: the rules fuzzed without signing each input.
Result<manifest> channelManifest(std::string_view body, bool player);
Result<manifest> bootstrapManifest(std::string_view body);

// The JSON forms of the records: the whole manifest (read strictly by verifyChannel),
// the reduced bootstrap record (Schema, World, State, Release, files_base, launchers;
// read leniently by verifyBootstrap) and one entry.
const json::record<entry>& entryRecord();
const json::record<manifest>& manifestRecord();
const json::record<manifest>& bootstrapRecord();

// Digest text: exactly 64 lower-case hex digits ("^[0-9a-f]{64}$").
bool validDigest(std::string_view text);

// Rules of manifest parts; pure.
bool safe(std::string_view path);
// One element of a path that names a device on Windows (con, prn, aux, nul, com1-9,
// lpt1-9, alone or before a ".", in any case): part of safe.
bool reservedDeviceName(std::string_view element);
bool completeGame(const std::vector<entry>& files);

// The list behind completeGame, for the publisher's tool to name what a release lacks:
// the 26 required game paths, in the format's order. The launcher entries' rules and
// names are the starter's (starter.h), the block lists' rule blocks.h's.
std::span<const std::string_view> requiredGameFiles();

}  // namespace orvane
