// The rules of core launcher entries: the four names, and what an entry of each may be.
#include "launcher/starter.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace orvane {

namespace {
constexpr std::array<std::string_view, 4> kLauncherNames = {
    "Orvane-Core-darwin-arm64",
    "Orvane-Core-darwin-amd64",
    "Orvane-Core-windows-386.exe",
    "Orvane-Core-windows-amd64.exe",
};
constexpr std::int64_t kMaxLauncherBytes = 33'554'432;  // 32 MiB
}  // namespace

std::span<const std::string_view> launcherNames() { return kLauncherNames; }

bool validLaunchers(const std::vector<entry>& launchers, const std::unordered_set<std::string>& files) {
  if (launchers.size() > kLauncherNames.size()) return false;
  std::array<bool, kLauncherNames.size()> used{};
  for (const entry& e : launchers) {
    const auto at = std::find(kLauncherNames.begin(), kLauncherNames.end(), e.Path);
    if (at == kLauncherNames.end()) return false;
    // The names are ASCII, so ASCII lower-casing is the whole of it.
    if (files.contains(asciiLower(e.Path))) return false;
    if (!e.Executable) return false;
    if (e.Bytes < 1 || e.Bytes > kMaxLauncherBytes) return false;
    if (!validDigest(e.SHA256)) return false;
    bool& once = used[static_cast<std::size_t>(at - kLauncherNames.begin())];
    if (once) return false;
    once = true;
  }
  return true;
}

// The Linux build stands in for the Windows program, so both use its name.
std::string launcherName() { return "Orvane-Core-windows-386.exe"; }

}  // namespace orvane
