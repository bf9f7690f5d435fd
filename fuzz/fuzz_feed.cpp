// Origins and feed URLs: newFeed on a fuzzed origin, then feed objects fetched through a
// scripted HTTP client that records each URL and answers with a fuzzed response.
// Properties: an accepted origin is HTTPS (or local HTTP when allowed), and libcurl's
// own parser reads origin + path with no user, query or fragment and exactly our path;
// a feed path's URL carries only plain characters and %XX escapes that decode to the
// path; a body is handed over only for status 200, no content coding and within the
// limit, and every refused response's body is closed before the error returns; every
// failure carries a catalogue value the player is shown.
#include <curl/curl.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "launcher/feed.h"
#include "launcher/player.h"
#include "platform/http.h"

namespace orvane {
namespace {

using fuzz::require;

// What one URL means to libcurl, taken exactly (no dot-segment removal, as the client
// asks of curl).
struct curlView {
  bool ok = false;
  std::string scheme, host, path;
  bool user = false, query = false, fragment = false;
};

curlView curlRead(const std::string& url) {
  curlView v;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    v.ok = true;
    const auto part = [&](CURLUPart what, std::string& out) {
      char* s = nullptr;
      const bool has = curl_url_get(u, what, &s, 0) == CURLUE_OK && s != nullptr;
      if (has) out = s;
      curl_free(s);
      return has;
    };
    std::string ignored;
    part(CURLUPART_SCHEME, v.scheme);
    part(CURLUPART_HOST, v.host);
    part(CURLUPART_PATH, v.path);
    v.user = part(CURLUPART_USER, ignored) || part(CURLUPART_PASSWORD, ignored);
    v.query = part(CURLUPART_QUERY, ignored);
    v.fragment = part(CURLUPART_FRAGMENT, ignored);
  }
  curl_url_cleanup(u);
  return v;
}

std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// The path part of a feed URL back to bytes; nullopt when it holds anything but plain
// characters and upper-case %XX escapes.
std::optional<std::string> decodeFeedPath(std::string_view encoded) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~/$&+,:;=@";
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      const auto hi = kHex.find(encoded[i + 1]), lo = kHex.find(encoded[i + 2]);
      if (hi == std::string_view::npos || lo == std::string_view::npos) return std::nullopt;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else if (kPlain.contains(c)) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

struct scriptedResponse {
  int status = 200;
  std::optional<std::int64_t> length;
  std::string encoding;
  std::optional<std::string> location;
  std::string body;
};

// A body that reports when it is closed.
class trackedBody : public reader {
 public:
  trackedBody(std::string bytes, int& open) : bytes_(std::move(bytes)), open_(open) { ++open_; }
  ~trackedBody() override { --open_; }
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  int& open_;
};

class scriptedClient : public httpClient {
 public:
  std::vector<scriptedResponse> script;
  std::vector<std::string> urls;
  int openBodies = 0;

  Result<httpResponse> get(const context&, const std::string& url, const httpHeaders&) override {
    urls.push_back(url);
    if (urls.size() > script.size()) return fail(httpError(httpFailure::badResponse));
    const scriptedResponse& s = script[urls.size() - 1];
    httpResponse r;
    r.status = s.status;
    r.length = s.length;
    r.contentEncoding = s.encoding;
    r.location = s.location;
    r.body = std::make_unique<trackedBody>(s.body, openBodies);
    return r;
  }
  void closeIdle() override {}
};

scriptedResponse responseFrom(FuzzedDataProvider& p) {
  scriptedResponse s;
  s.status = p.ConsumeBool() ? 200 : p.PickValueInArray({200, 204, 206, 301, 302, 303, 304, 307, 308, 404, 500});
  if (p.ConsumeBool()) s.length = p.ConsumeBool() ? p.ConsumeIntegralInRange<std::int64_t>(0, 300) : p.ConsumeIntegral<std::int64_t>();
  if (p.ConsumeBool()) s.encoding = p.PickValueInArray<std::string>({"identity", "gzip", "deflate", "br", "Identity", "identity, gzip"});
  if (p.ConsumeBool()) s.location = p.ConsumeRandomLengthString(32);
  s.body = p.ConsumeRandomLengthString(300);
  return s;
}

const std::string kKey(32, 'k');

void checkOrigin(const std::string& origin, bool allowLocal) {
  auto f = newFeed(origin, kKey, allowLocal);
  if (!f) {
    require(matches(f.error(), errVerify), "a refused origin without the verification message");
    return;
  }
  const curlView v = curlRead(origin + "/release.json");
  require(v.ok, "an accepted origin that libcurl cannot read");
  require(!v.user && !v.query && !v.fragment && v.path == "/release.json",
          "an accepted origin that libcurl reads with more than scheme, host and port");
  require(v.scheme == "https" || (allowLocal && v.scheme == "http" && v.host == "127.0.0.1"),
          "an accepted origin that is neither HTTPS nor allowed local HTTP");
  require(lower(origin).starts_with(v.scheme + "://"), "libcurl reads another scheme than the origin's");
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  FuzzedDataProvider p(data, size);
  const std::string origin = p.ConsumeRandomLengthString(80);
  const bool allowLocal = p.ConsumeBool();
  checkOrigin(origin, allowLocal);

  // One object fetched by its path.
  auto client = std::make_shared<scriptedClient>();
  client->script.push_back(responseFrom(p));
  feed f;
  f.origin = "https://feed.test:8443";
  f.key = kKey;
  f.client = client;
  const std::string path = p.ConsumeRandomLengthString(300);
  const std::int64_t limit = p.ConsumeBool() ? p.ConsumeIntegralInRange<std::int64_t>(-1, 400)
                                             : p.PickValueInArray<std::int64_t>({0, INT64_MAX, INT64_MIN});
  auto got = f.bytes(context::background(), path, limit);
  require(client->openBodies == 0, "a response body left open");
  require(client->urls.size() == 1 && client->urls[0].starts_with(f.origin + "/"), "a feed URL outside the origin");
  const std::string encoded = client->urls[0].substr(f.origin.size());
  const auto decoded = decodeFeedPath(encoded);
  require(decoded && *decoded == "/" + path, "a feed URL that does not decode to its path");
  const curlView v = curlRead(client->urls[0]);
  require(v.ok && v.host == "feed.test" && v.path == encoded && !v.query && !v.fragment && !v.user,
          "libcurl reads a feed URL as another host or path");
  const scriptedResponse& s = client->script[0];
  if (got) {
    require(s.status == 200 && (s.encoding.empty() || s.encoding == "identity") && !(s.length && *s.length > limit),
            "a body handed over from a response the rules refuse");
    require(std::ssize(*got) <= limit && *got == s.body, "a body handed over beyond its limit or changed");
  } else {
    require(matches(got.error(), errVerify) || matches(got.error(), errOffline),
            "a refused response without a message for the player");
  }

  // The current release: the manifest's number chooses the signature's path, and an
  // unsigned manifest is never accepted.
  auto current = std::make_shared<scriptedClient>();
  current->script.push_back(responseFrom(p));
  current->script.push_back(responseFrom(p));
  current->script[0].body = p.ConsumeRemainingBytesAsString();
  f.client = current;
  f.player = true;
  auto r = f.current(context::background());
  require(!r, "an unsigned release accepted");
  require(matches(r.error(), errVerify) || matches(r.error(), errOffline), "a refused release without a message");
  require(current->openBodies == 0, "a response body left open");
  require(!current->urls.empty() && current->urls[0] == f.origin + "/release.json", "the manifest fetched elsewhere");
  if (current->urls.size() == 2) {
    const std::string sig = current->urls[1].substr(f.origin.size());
    require(sig.starts_with("/releases/") && sig.ends_with("/release.sig"), "the signature fetched elsewhere");
    const std::string number = sig.substr(10, sig.size() - 10 - 12);
    require(!number.empty() && number[0] != '0' && number.find_first_not_of("0123456789") == std::string::npos,
            "a signature path with a number not in plain decimal");
  }
  return 0;
}
