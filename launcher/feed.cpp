// The feed client: the origin's rules, the request form of one feed object, the
// response rules, small objects read whole, fetching the current release, and the
// built-in key.
#include "launcher/feed.h"

#include <algorithm>
#include <limits>

#include "launcher/player.h"
#include "launcher/settings.h"
#include "platform/json.h"
#include "platform/pem.h"

namespace orvane {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes kept as they are in a feed path; every other byte is percent-encoded.
bool keptInPath(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  constexpr std::string_view kKept = "-_.~/$&+,:;=@";
  return kKept.find(c) != std::string_view::npos;
}

std::string encodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size() + 1);
  out += '/';
  for (const char c : path) {
    if (keptInPath(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// An IPv4 address in dotted decimal: four numbers 0-255 without leading zeros.
bool ipv4Address(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (!s.starts_with('.')) return false;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    while (n < s.size() && n < 4 && isDigit(s[n])) ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0') || std::stoi(std::string(s.substr(0, n))) > 255) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

// An IPv6 address as written inside brackets: eight groups of 1 to 4 hex digits, the
// last two of which may be an IPv4 address, and at most one "::" standing for one or
// more groups of zeros.
bool ipv6Address(std::string_view s) {
  const std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) return false;
  // Counts the groups of one side of the gap; a trailing IPv4 address counts two.
  const auto groups = [](std::string_view side, bool last) -> int {
    if (side.empty()) return 0;
    int count = 0;
    while (true) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (colon == std::string_view::npos && last && group.find('.') != std::string_view::npos) {
        return ipv4Address(group) ? count + 2 : -1;
      }
      if (group.empty() || group.size() > 4 ||
          !std::all_of(group.begin(), group.end(), [](char c) { return hexDigit(c) >= 0; }))
        return -1;
      ++count;
      if (colon == std::string_view::npos) return count;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return groups(s, true) == 8;
  const int before = groups(s.substr(0, gap), false);
  const int after = groups(s.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

// A host name: letters, digits and "-._~", and %XX escapes, which in a host may only
// stand for bytes of non-ASCII text (an escaped ASCII byte is not read as a name).
bool hostName(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '%') {
      const auto hex = [&](std::size_t at) { return at < host.size() ? hexDigit(host[at]) : -1; };
      const int hi = hex(i + 1), lo = hex(i + 2);
      if (hi < 8 || lo < 0) return false;
      i += 2;
    } else if (!isAlpha(c) && !isDigit(c) && !std::string_view("-._~").contains(c)) {
      return false;
    }
  }
  return true;
}

struct originParts {
  std::string scheme;  // lower case
  std::string host;    // without the port
};

// An origin is scheme "://" host [":" port] and nothing else: no user information,
// path, query, "?" or fragment.
Result<originParts> parseOrigin(std::string_view origin) {
  const auto colon = origin.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(origin[0])) return fail(errVerify);
  originParts parts;
  for (const char c : origin.substr(0, colon)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return fail(errVerify);
    parts.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest = origin.substr(colon + 1);
  if (!rest.starts_with("//")) return fail(errVerify);
  rest.remove_prefix(2);
  // Whatever follows the authority (a path, even a lone "/", a query or a fragment)
  // is refused.
  if (rest.find_first_of("/?#") != std::string_view::npos) return fail(errVerify);
  if (rest.find('@') != std::string_view::npos) return fail(errVerify);
  std::string_view host = rest;
  std::string_view port;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return fail(errVerify);
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(errVerify);
      port = after.substr(1);
      if (port.empty()) return fail(errVerify);
    }
    if (!ipv6Address(host.substr(1, host.size() - 2))) return fail(errVerify);
  } else {
    const auto last = rest.rfind(':');
    if (last != std::string_view::npos) {
      host = rest.substr(0, last);
      port = rest.substr(last + 1);
      if (port.empty()) return fail(errVerify);
    }
    if (!hostName(host)) return fail(errVerify);
  }
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) return fail(errVerify);
  if (!port.empty() && std::stoi(std::string(port)) > 65535) return fail(errVerify);
  parts.host = std::string(host);
  if (parts.host.empty() || parts.host == "[]") return fail(errVerify);
  return parts;
}

constexpr std::int64_t kManifestLimit = 16'777'216;
constexpr std::int64_t kSignatureLimit = 64;

// All that is read of a manifest before its signature is checked.
struct releasePeek {
  std::uint32_t Release = 0;
};

const json::record<releasePeek>& peekRecord() {
  static const auto r = json::record<releasePeek>().field<&releasePeek::Release>("Release");
  return r;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<std::string> decodePublicKey(std::string_view hexText) {
  Result<std::string> bytes = hexDecode(hexText);
  if (!bytes) return fail(errVerify);
  std::optional<pemBlock> block = firstPemBlock(*bytes);
  if (!block || block->type != "PUBLIC KEY") return fail(errVerify);
  Result<std::string> key = ed25519FromPkix(block->bytes);
  if (!key) return fail(errVerify);
  return key;
}

Result<std::string> publicKey() { return decodePublicKey(settings::feedKeyHex()); }

Result<feed> newFeed(std::string origin, std::string key, bool allowLocalHTTP, const feedOptions& options) {
  const auto parts = parseOrigin(origin);
  if (!parts) return fail(parts.error());
  const bool https = parts->scheme == "https";
  const bool localHttp = allowLocalHTTP && parts->scheme == "http" && parts->host == "127.0.0.1";
  if (!https && !localHttp) return fail(errVerify);
  if (key.size() != 32) return fail(errVerify);
  auto client = newHttpClient(options.http);
  if (!client) return fail(wrap(errVerify, client.error()));
  feed f;
  f.origin = std::move(origin);
  f.key = std::move(key);
  f.client = std::move(*client);
  f.currentTimeout = options.currentTimeout;
  return f;
}

Result<feed> playerFeed() {
  auto key = publicKey();
  if (!key) return fail(key.error());
  auto f = newFeed(std::string(settings::feedOrigin()), std::move(*key), false);
  if (!f) return fail(f.error());
  f->player = true;
  return f;
}

Result<std::unique_ptr<reader>> feed::get(const context& ctx, std::string_view path, std::int64_t limit) const {
  if (!client) return fail(errVerify);
  const std::string url = origin + encodePath(path);
  // The request's form (no cache, no encoding) is the HTTP client's one policy.
  auto response = client->get(ctx, url, {});
  if (!response) {
    if (matches(response.error(), httpError(httpFailure::badRequest))) return fail(wrap(errVerify, response.error()));
    return fail(wrap(errOffline, response.error()));
  }
  // Every refused response's body is closed here, before the error goes back.
  if (isRedirect(response->status) && response->location) {
    response->body.reset();
    return fail(errOffline);
  }
  const bool identity = response->contentEncoding.empty() || response->contentEncoding == "identity";
  if (response->status != 200 || (response->length && *response->length > limit) || !identity) {
    response->body.reset();
    return fail(errVerify);
  }
  return std::move(response->body);
}

Result<std::string> feed::bytes(const context& ctx, std::string_view path, std::int64_t limit) const {
  auto body = get(ctx, path, limit);
  if (!body) return fail(body.error());
  // Reads at most limit + 1 bytes, whatever the server sends.
  const std::int64_t cap =
      limit == std::numeric_limits<std::int64_t>::max() ? limit : std::max<std::int64_t>(limit, 0) + 1;
  auto out = readUpTo(**body, cap);
  if (!out) return fail(wrap(errVerify, out.error()));
  if (std::ssize(*out) > limit) return fail(errVerify);
  return out;
}

Result<release> feed::current(const context& ctx) const {
  // One deadline over both fetches and their bodies.
  const context bounded = ctx.withTimeout(currentTimeout);
  auto body = bytes(bounded, "release.json", kManifestLimit);
  if (!body) return fail(body.error());
  // The number only chooses the signature's path; nothing else is trusted yet.
  releasePeek peek;
  if (json::read(*body, peekRecord(), peek, json::mode::lenient) || peek.Release == 0) return fail(errVerify);
  auto signature = bytes(bounded, "releases/" + std::to_string(peek.Release) + "/release.sig", kSignatureLimit);
  if (!signature) return fail(signature.error());
  if (!bootstrap) return verifyChannel(key, *body, *signature, player);
  if (player) return verifyBootstrap(key, *body, *signature);
  return fail(errVerify);
}

}  // namespace orvane
