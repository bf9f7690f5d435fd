// Native starter selection: the managed folder, the installation in starter mode, the
// update gate around change detection and the patch, and the core launcher to start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/install.h"
#include "launcher/release.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/root.h"

namespace orvane {

// The managed folder inside the data folder.
inline constexpr std::string_view kManagedFolder = "managed-windows-386";

// Called with the target release's Notice once change detection has succeeded.
using noticeSink = std::function<void(const std::string&)>;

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
