// The core launcher: the rules of launcher entries (starter.cpp), the check that the
// running program is a release's core launcher (starter_self.cpp), and native starter
// selection (starter_native.cpp): the managed folder, the run in starter mode under the
// update gate, and the verified core launcher to start.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "launcher/install.h"
#include "launcher/release.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/root.h"

namespace orvane {

struct feed;  // feed.h

// ---- launcher entries ----

// The four core launcher names, in the format's order.
std::span<const std::string_view> launcherNames();
// At most one entry per name of launcherNames, executable, of 1 byte to 32 MiB, with a
// valid digest, and none whose lower-cased name is among `files`.
bool validLaunchers(const std::vector<entry>& launchers, const std::unordered_set<std::string>& files);

// The core launcher's name on this platform: "Orvane-Core-windows-386.exe" on both
// targets, since the Linux build stands in for the Windows program.
std::string launcherName();

// The first launcher entry of `r` named launcherName(), or null.
const entry* nativeLauncher(const release& r);

// The running program is the core launcher of `r`.
Error checkSelf(const release& r);

// ---- native starter selection ----

// The managed folder inside the data folder.
inline constexpr std::string_view kManagedFolder = "managed-windows-386";

// What the selection hands to the start-up sequence: the run's installation, whose
// managed root is closed by then (its `target` and `received` are what is left to read),
// and the full path of the verified core launcher.
struct nativeStarter {
  std::unique_ptr<installation> install;
  std::string path;
};

// Brings the core launcher in the data folder `data` up to date under the update gate
// and verifies it once more. `data` stays open and stays the caller's; every object
// taken here is released before this returns.
Result<nativeStarter> selectNative(const context& ctx, const feed& f, const root& data, const noticeSink& notice,
                                   const progressSink& report);
// The same with the gate and slots of `base`, so that tests can use names of their own.
Result<nativeStarter> selectNativeNamed(std::string_view base, const context& ctx, const feed& f, const root& data,
                                        const noticeSink& notice, const progressSink& report);

}  // namespace orvane
