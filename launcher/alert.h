// The message box that shows a player's message: MessageBoxW on Windows
// (alert_windows.cpp); the POSIX stand-in writes the text to standard error.
#pragma once

#include <string_view>

namespace orvane {

// Shows `text` in a message box captioned "Orvane" and returns when it is closed.
// Reports nothing: if no box can be shown the caller goes on all the same.
void alert(std::string_view text);

}  // namespace orvane
