// The error catalogue, the user messages, and the message box.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/root.h"

namespace orvane {

// The category of the catalogue; each value's message is its Thai text.
const std::error_category& catalogueCategory();

extern const Error errOffline;
extern const Error errLaunch;
extern const Error errSetupOpen;
extern const Error errWine;
extern const Error errRosetta;
extern const Error errPortBusy;
extern const Error errFilesChanged;
extern const Error errVerify;
extern const Error errNewVersion;
extern const Error errNoSpace;
extern const Error errFolder;
extern const Error errSlotsFull;
extern const Error errGameRunning;
extern const Error errUpdating;

// Errors that belong to starting the game, checked first by the mapping, in this order.
extern const std::array<Error, 6> starterErrors;

// Shown for errOffline in place of that value's own text.
extern const std::string_view kDownloadText;
// Shown for every error that matches no catalogue value.
extern const std::string_view kFallbackText;

// The user message for a non-empty error (UTF-8). Never fails.
std::string playerError(const Error& err);

// Shows `text` in a message box captioned "Orvane" and returns when it is closed.
// Reports nothing: if no box can be shown the caller goes on all the same.
void alert(std::string_view text);

}  // namespace orvane

// ---- the data folder ----

namespace orvane {

inline constexpr std::string_view kDataFolder = "Orvane Vask";

// The value of LocalAppData, if it is set (as UTF-8).
std::optional<std::string> localAppData();

// Opens the data folder "Orvane Vask" in the per-user cache folder, creating what is
// missing. Every failure is errFolder.
Result<root> playerBase();

// Makes sure `name` directly inside `parent` is a real folder and no link, creating it
// when missing, and opens it as a root. Every failure is errFolder.
Result<root> subroot(const root& parent, std::string_view name);

}  // namespace orvane
