// The per-user data folder, found through LocalAppData.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/root.h"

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
