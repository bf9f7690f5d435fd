// The program's feed client with its requests answered from memory or a folder: the
// tool reads a feed exactly as the program does (paths, limits, the Release peek, the
// signature's path, the verifier of each mode) without a web server in between.
#include <cerrno>

#include "tools/feed/feed_tool.h"

namespace orvane::feedtool {

namespace {

// Requests of a local feed go to this origin, which never reaches the network.
constexpr std::string_view kLocalOrigin = "https://feed.local.invalid";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The feed path of a request URL: the origin and the "/" after it cut off, the
// percent-encoding of the client undone.
std::optional<std::string> feedPath(std::string_view url) {
  if (!url.starts_with(kLocalOrigin) || url.size() <= kLocalOrigin.size() || url[kLocalOrigin.size()] != '/')
    return std::nullopt;
  const std::string_view encoded = url.substr(kLocalOrigin.size() + 1);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0 || hexValue(encoded[i + 2]) < 0)
      return std::nullopt;
    out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
    i += 2;
  }
  return out;
}

class localOrigin final : public httpClient {
 public:
  explicit localOrigin(objectLookup lookup) : lookup_(std::move(lookup)) {}

  Result<httpResponse> get(const context&, const std::string& url, const httpHeaders&) override {
    const auto path = feedPath(url);
    if (!path) return fail(httpError(httpFailure::badRequest));
    auto found = lookup_(*path);
    if (!found) return fail(found.error());
    httpResponse response;
    if (!*found) {
      response.status = 404;
      response.length = 0;
      response.body = bytesReader("");
      return response;
    }
    response.status = 200;
    response.length = (*found)->length;
    response.body = std::move((*found)->body);
    return response;
  }
  void closeIdle() override {}

 private:
  objectLookup lookup_;
};

}  // namespace

std::string_view modeName(feedMode mode) {
  switch (mode) {
    case feedMode::bootstrap: return "bootstrap";
    case feedMode::player: return "player";
    case feedMode::local: return "local";
  }
  return "?";
}

std::optional<feedMode> parseMode(std::string_view name) {
  for (const feedMode m : {feedMode::bootstrap, feedMode::player, feedMode::local}) {
    if (name == modeName(m)) return m;
  }
  return std::nullopt;
}

void setMode(feed& f, feedMode mode) {
  f.player = mode != feedMode::local;
  f.bootstrap = mode == feedMode::bootstrap;
}

objectLookup memoryObjects(std::map<std::string, std::string> objects) {
  return [objects = std::move(objects)](const std::string& path) -> Result<std::optional<localObject>> {
    const auto at = objects.find(path);
    if (at == objects.end()) return std::optional<localObject>();
    return localObject{std::ssize(at->second), bytesReader(at->second)};
  };
}

objectLookup folderObjects(const root& folder) {
  return [&folder](const std::string& path) -> Result<std::optional<localObject>> {
    if (!confinedPath(path)) return std::optional<localObject>();
    auto e = folder.describe(path);
    if (!e) {
      if (notExist(e.error()) || matches(e.error(), errnoError(ENOTDIR))) return std::optional<localObject>();
      return fail(e.error());
    }
    // A web server answers a folder with no file.
    if (e->folder) return std::optional<localObject>();
    if (!e->regular()) return fail(errOutsideRoot);
    auto f = folder.openRead(path);
    if (!f) return fail(f.error());
    return localObject{e->size, std::move(*f)};
  };
}

localFeed openLocalFeed(objectLookup lookup, std::string key, feedMode mode) {
  localFeed out;
  out.client.origin = std::string(kLocalOrigin);
  out.client.key = std::move(key);
  out.client.client = std::make_shared<localOrigin>(std::move(lookup));
  setMode(out.client, mode);
  return out;
}

Result<release> clientVerdict(std::string_view key, std::string_view body, std::string_view signature,
                              std::uint32_t number, feedMode mode) {
  localFeed local = openLocalFeed(memoryObjects({{"release.json", std::string(body)},
                                                 {"releases/" + std::to_string(number) + "/release.sig",
                                                  std::string(signature)}}),
                                  std::string(key), mode);
  return local.client.current(context::background());
}

}  // namespace orvane::feedtool
