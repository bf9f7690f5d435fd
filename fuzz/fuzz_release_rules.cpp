// The manifest rules after a valid signature: the body as the channel rules (player and
// local) and the bootstrap rules see it, and the path rule on the raw input.
// Properties: every path a release admits is one the confined root takes on both
// targets and that Windows would not alias (a device name, a trailing dot or blank);
// no two admitted paths differ only by case; a player release has this platform's core
// launcher.
#include <algorithm>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "launcher/release.h"
#include "launcher/starter.h"
#include "platform/root.h"
#include "platform/text.h"

namespace orvane {
namespace {

using fuzz::require;

// Written apart from the rule it checks: the element up to its first dot, lower-cased,
// is a DOS device name.
bool windowsDevice(std::string_view element) {
  std::string stem = asciiLower(element.substr(0, element.find('.')));
  static const std::set<std::string, std::less<>> kDevices = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  return kDevices.contains(stem);
}

// A path the root refuses, or that Windows would read as another name or a device.
bool unsafeOnEitherTarget(std::string_view path) {
  if (!confinedPath(path) || path == ".") return true;
  if (path.find_first_of("\\:*?\"<>|") != std::string_view::npos) return true;
  if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c >= 0x7f; }))
    return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element.back() == '.' || element.back() == ' ' || windowsDevice(element)) return true;
    start = end + 1;
  }
  return asciiLower(path.substr(0, path.find('/'))) == ".launcher";
}

void checkAdmitted(const manifest& m) {
  std::set<std::string> folded;
  for (const auto* list : {&m.Files, &m.Launchers}) {
    for (const entry& e : *list) {
      require(!unsafeOnEitherTarget(e.Path), "a release admits a path unsafe on a target");
      require(folded.insert(asciiLower(e.Path)).second, "a release admits two paths equal but for case");
    }
  }
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view body = fuzz::asText(data, size);
  if (safe(body)) require(!unsafeOnEitherTarget(body), "safe() admits a path unsafe on a target");

  if (auto m = channelManifest(body, true)) {
    checkAdmitted(*m);
    release r;
    static_cast<manifest&>(r) = *m;
    require(nativeLauncher(r) != nullptr, "a player release without this platform's core launcher");
  }
  if (auto m = channelManifest(body, false)) checkAdmitted(*m);
  if (auto m = bootstrapManifest(body)) checkAdmitted(*m);
  return 0;
}
