// Hex, PEM and DER decoding of public keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvane {

// Hex digits (either case), two per byte; anything else, or an odd count, fails.
Result<std::string> hexDecode(std::string_view text);

struct pemBlock {
  std::string type;   // the text between "-----BEGIN " and "-----"
  std::string bytes;  // the decoded body
};

// The first well-formed PEM block in `data` (text before it is ignored, as are its
// headers and everything after it); a malformed block is passed over.
std::optional<pemBlock> firstPemBlock(std::string_view data);

// The 32 key bytes of a DER SubjectPublicKeyInfo holding an Ed25519 key (RFC 8410:
// no algorithm parameters), read strictly: any other encoding or key kind fails.
Result<std::string> ed25519FromPkix(std::string_view der);

}  // namespace orvane
