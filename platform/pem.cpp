/*
 * Turns key text into raw bytes in independent steps: hex digits to bytes, PEM text to a typed
 * block, and a DER public key to its 32 key bytes. The PEM search tries each line-start BEGIN
 * marker in turn and hands the text from there to a block parser, which matches the END line and
 * decodes the base64 between. No state is kept between calls.
 */
#include "platform/pem.h"

#include <array>

namespace orvane {

namespace {

Error malformed() { return Error(std::make_error_code(std::errc::illegal_byte_sequence)); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Standard base64 with padding; white space between characters is ignored.
std::optional<std::string> base64Decode(std::string_view text) {
  // White space goes first so that the groups of four below ignore line breaks; empty text decodes
  // to an empty string, not a failure.
  std::string chars;
  chars.reserve(text.size());
  for (char c : text) {
    if (!isSpace(c)) chars.push_back(c);
  }
  if (chars.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t i = 0; i < chars.size(); i += 4) {
    const bool last = i + 4 == chars.size();
    std::array<int, 4> v{};
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = chars[i + j];
      // Padding counts only in the last two places of the final group; elsewhere '=' reaches
      // base64Value and fails as -1.
      if (c == '=' && last && j >= 2) {
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // a character after padding
      v[j] = base64Value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits: "TWFu" gives 19, 22, 5, 46, so 0x4D616E, "Man". "TQ==" gives
    // 0x4D0000 with two pads, and only "M" is written.
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// Leaves '\n' alone, as callers cut lines there first; dropping '\r' lets CRLF files parse.
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Decodes the block whose BEGIN line starts `data`.
std::optional<pemBlock> blockAt(std::string_view data) {
  // The caller guarantees that data starts with kBegin, which holds no newline, so the length
  // subtracted below cannot wrap.
  std::size_t lineEnd = data.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  std::string_view typeLine = trimRight(data.substr(kBegin.size(), lineEnd - kBegin.size()));
  if (typeLine.size() < kDashes.size() || !typeLine.ends_with(kDashes)) return std::nullopt;
  const std::string_view type = typeLine.substr(0, typeLine.size() - kDashes.size());
  std::string_view rest = data.substr(lineEnd + 1);

  // Headers ("Name: value" lines) end at the first line without a colon; a blank
  // line after them is part of the separation.
  std::string_view body = rest;
  bool sawHeader = false;
  while (true) {
    const std::size_t end = body.find('\n');
    const std::string_view line = trimRight(body.substr(0, end));
    if (line.find(':') == std::string_view::npos) break;
    sawHeader = true;
    // A header that ends the data leaves no room for an END line.
    if (end == std::string_view::npos) return std::nullopt;
    body = body.substr(end + 1);
  }
  if (sawHeader) {
    const std::size_t end = body.find('\n');
    if (trimRight(body.substr(0, end)).empty() && end != std::string_view::npos) body = body.substr(end + 1);
  }

  std::string endLine = "-----END ";
  endLine += type;
  endLine += kDashes;
  std::size_t endAt;
  // An empty body puts the END line first, with no newline before it to search for.
  if (body.starts_with(endLine)) {
    endAt = 0;
  } else {
    const std::size_t found = body.find("\n" + endLine);
    if (found == std::string_view::npos) return std::nullopt;
    // Steps past the newline, so endAt is the END line's first dash in both cases.
    endAt = found + 1;
  }
  // The END line holds nothing else.
  std::string_view after = body.substr(endAt + endLine.size());
  const std::size_t afterEnd = after.find('\n');
  if (!trimRight(after.substr(0, afterEnd)).empty()) return std::nullopt;

  std::optional<std::string> bytes = base64Decode(body.substr(0, endAt));
  if (!bytes) return std::nullopt;
  return pemBlock{std::string(type), std::move(*bytes)};
}

}  // namespace

Result<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return fail(malformed());
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hexValue(text[i]);
    const int lo = hexValue(text[i + 1]);
    // Both digits are checked before the shift, since -1 marks a bad one; "4f" gives 4 and 15, so
    // 0x4f.
    if (hi < 0 || lo < 0) return fail(malformed());
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::optional<pemBlock> firstPemBlock(std::string_view data) {
  std::size_t at = data.starts_with(kBegin) ? 0 : std::string_view::npos;
  while (true) {
    if (at == std::string_view::npos) {
      // The newline in the search accepts a marker only at the start of a line.
      const std::size_t found = data.find(std::string("\n").append(kBegin));
      if (found == std::string_view::npos) return std::nullopt;
      at = found + 1;
    }
    if (std::optional<pemBlock> block = blockAt(data.substr(at))) return block;
    // Skips just the marker, not the whole failed block, so a good block that begins inside a
    // broken one is still found. Each pass shortens data, so the loop ends.
    data = data.substr(at + kBegin.size());
    at = std::string_view::npos;
  }
}

Result<std::string> ed25519FromPkix(std::string_view der) {
  // DER has one encoding per value, and an Ed25519 SubjectPublicKeyInfo has a fixed
  // shape: SEQUENCE(42) { SEQUENCE(5) { OID 1.3.101.112 }, BIT STRING(33) { 0 unused
  // bits, 32 key bytes } }. So the strict reading is this exact prefix and length;
  // other lengths, parameters, key kinds, unused bits or trailing bytes all differ.
  constexpr std::string_view kPrefix("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  if (der.size() != kPrefix.size() + 32 || !der.starts_with(kPrefix)) return fail(malformed());
  return std::string(der.substr(kPrefix.size()));
}

}  // namespace orvane
