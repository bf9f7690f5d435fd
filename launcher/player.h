// The error catalogue and the user messages (the message box that shows them: alert.h),
// and the data folder.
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

// When each value is raised. A platform error behind one is wrapped as its cause, which
// never changes the message: playerError goes by catalogue values alone.
//
// The feed cannot be reached: the HTTP client's failure (connection, TLS, time-out)
// wrapped, or a redirect; also a play slot that cannot be let go before the hand-off.
// The player sees kDownloadText for it.
extern const Error errOffline;
// The core launcher cannot be started or waited for; the process error wrapped.
extern const Error errLaunch;
// errSetupOpen, errWine, errRosetta, errPortBusy, errFilesChanged: raised by the core
// launcher, never by this program; kept here so that the mapping checks them first.
extern const Error errSetupOpen;
extern const Error errWine;
extern const Error errRosetta;
extern const Error errPortBusy;
extern const Error errFilesChanged;
// Something from the feed does not verify: a signature, a manifest rule, a response's
// status, length or encoding, a file's size or digest; or a feed origin or key outside
// the rules.
extern const Error errVerify;
// The feed's release is older than the one installed, changed during the run, or is
// not the release the core launcher was bound to.
extern const Error errNewVersion;
// The disk has less free space than the patch needs.
extern const Error errNoSpace;
// The data folder or something in the managed folder cannot be made, opened, read or
// trusted (a link or an odd entry in the place of a folder or file, an unreadable
// selection record); the platform's cause wrapped where there is one.
extern const Error errFolder;
// Both play slots are held.
extern const Error errSlotsFull;
// An update is needed while a game holds a play slot.
extern const Error errGameRunning;
// Another copy holds the update gate: at once for a player's feed, after waiting for
// anything else.
extern const Error errUpdating;

// Errors that belong to starting the game, checked first by the mapping, in this order.
extern const std::array<Error, 6> starterErrors;

// Shown for errOffline in place of that value's own text.
extern const std::string_view kDownloadText;
// Shown for every error that matches no catalogue value.
extern const std::string_view kFallbackText;

// The user message for a non-empty error (UTF-8). Never fails.
std::string playerError(const Error& err);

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
