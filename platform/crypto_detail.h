// Shared by the crypto sources only.
#pragma once

namespace orvane::detail {
// Initialises libgcrypt once; every entry point that uses it calls this first.
void ensureGcrypt();
}  // namespace orvane::detail
