// The TLS versions that the Windows client's WinHTTP session asks for. Windows 7 and 8
// offer TLS 1.0 at most unless a program asks for more, and feed origins behind a CDN
// require TLS 1.2. Implemented by the Windows backend only (http_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/http.h"

namespace orvane {

// WinHTTP's flags for the two versions (WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, _TLS1_3).
inline constexpr std::uint32_t kTls12 = 0x800;
inline constexpr std::uint32_t kTls13 = 0x2000;

// Offers TLS 1.2 and 1.3, then TLS 1.2 alone where the system refuses the 1.3 flag;
// `offer` sets one set of flags and says whether the system took it. Returns what it
// took, or 0 when it took neither (a system without TLS 1.2): the system's own choice
// stands then. Nothing below TLS 1.2 is ever asked for.
std::uint32_t askTlsVersions(const std::function<bool(std::uint32_t)>& offer);

// What the session of `client` (made by newHttpClient) asked for and the system took.
std::uint32_t sessionTlsVersions(const httpClient& client);

}  // namespace orvane
