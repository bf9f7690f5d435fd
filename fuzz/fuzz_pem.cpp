// Hex, PEM and key decoding: the input as hex text, as PEM text, as DER, and as the
// bytes inside a PEM block and a key.
// Properties: a block found is framed by its BEGIN and END lines in the text; a key
// decoded is 32 bytes; hex, base64 in PEM (with or without line breaks) and the
// Ed25519 key encoding all round-trip.
#include <string>

#include "fuzz/check.h"
#include "launcher/feed.h"
#include "platform/pem.h"
#include "platform/text.h"

namespace orvane {
namespace {

using fuzz::require;

std::string hexOf(std::string_view bytes, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::string base64Of(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kAlphabet[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

// A PEM block with its base64 in lines of `width` characters (0: one line).
std::string pemOf(std::string_view type, std::string_view bytes, std::size_t width) {
  const std::string b64 = base64Of(bytes);
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (std::size_t i = 0; i < b64.size(); i += width == 0 ? b64.size() : width) {
    out += b64.substr(i, width == 0 ? std::string::npos : width);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

void checkDecoded(std::string_view text) {
  if (auto block = firstPemBlock(text)) {
    require(text.find("-----BEGIN " + block->type + "-----") != std::string_view::npos &&
                text.find("-----END " + block->type + "-----") != std::string_view::npos,
            "a PEM block found without its BEGIN and END lines");
  }
  if (auto key = ed25519FromPkix(text)) require(key->size() == 32 && text.size() == 44, "a DER key of the wrong size");
  if (auto key = decodePublicKey(text)) require(key->size() == 32, "a decoded public key of the wrong size");
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view in = fuzz::asText(data, size);
  checkDecoded(in);
  if (auto bytes = hexDecode(in)) checkDecoded(*bytes);
  // Arbitrary bytes reach the PEM reader through the hex the settings hold.
  if (auto key = decodePublicKey(hexOf(in, false))) require(key->size() == 32, "a decoded public key of the wrong size");

  for (const bool upperCase : {false, true}) {
    auto back = hexDecode(hexOf(in, upperCase));
    require(back.has_value() && *back == in, "hex does not round-trip");
  }
  // One line width per input (one line, the usual 64, short lines, one character a
  // line), so that each run stays cheap.
  constexpr std::size_t kWidths[] = {0, 64, 4, 1};
  auto block = firstPemBlock("text before\n" + pemOf("PUBLIC KEY", in, kWidths[size % 4]) + "after");
  require(block.has_value() && block->type == "PUBLIC KEY" && block->bytes == in, "PEM does not round-trip");
  if (in.size() >= 32) {
    const std::string_view key = in.substr(0, 32);
    const std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + std::string(key);
    auto back = decodePublicKey(hexOf(pemOf("PUBLIC KEY", der, 64), size % 2 == 1));
    require(back.has_value() && *back == key, "an Ed25519 public key does not round-trip");
  }
  return 0;
}
