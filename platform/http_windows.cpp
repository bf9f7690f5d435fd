// The HTTP client on WinHTTP, in synchronous mode. Every blocking call is bounded by a
// time-out computed from the nearest of our time-outs and the context's deadline, and
// the context is looked at between calls, so an ended context fails the exchange and
// every later read of the body.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "platform/http.h"
#include "platform/text.h"

namespace orvane {

namespace {

using clock = std::chrono::steady_clock;

Error lastError() { return win32Error(GetLastError()); }

// Milliseconds from now until `until`, as WinHTTP takes them (0 would mean "forever").
int millisUntil(clock::time_point until) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

struct internetHandle {
  HINTERNET h = nullptr;
  internetHandle() = default;
  explicit internetHandle(HINTERNET handle) : h(handle) {}
  internetHandle(internetHandle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  internetHandle& operator=(internetHandle&& o) noexcept {
    reset();
    h = std::exchange(o.h, nullptr);
    return *this;
  }
  ~internetHandle() { reset(); }
  void reset() {
    if (h != nullptr) WinHttpCloseHandle(h);
    h = nullptr;
  }
};

// The session keeps WinHTTP's connection pool; a fresh one drops every idle connection.
class session {
 public:
  Error open() {
    connections_.clear();
    handle_ = internetHandle(
        WinHttpOpen(L"Orvane", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (handle_.h == nullptr) return lastError();
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle_.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) return lastError();
    return {};
  }

  Result<HINTERNET> connection(const std::wstring& host, INTERNET_PORT port) {
    const auto key = host + L":" + std::to_wstring(port);
    auto it = connections_.find(key);
    if (it == connections_.end()) {
      internetHandle c(WinHttpConnect(handle_.h, host.c_str(), port, 0));
      if (c.h == nullptr) return fail(lastError());
      it = connections_.emplace(key, std::move(c)).first;
    }
    return it->second.h;
  }

  int active = 0;

 private:
  std::map<std::wstring, internetHandle> connections_;
  internetHandle handle_;
};

Result<std::optional<std::wstring>> queryText(HINTERNET request, DWORD query) {
  DWORD size = 0;
  DWORD index = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, &index);
  const DWORD err = GetLastError();
  if (err == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::optional<std::wstring>();
  if (err != ERROR_INSUFFICIENT_BUFFER) return fail(win32Error(err));
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  index = 0;
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, &index)) {
    return fail(lastError());
  }
  value.resize(size / sizeof(wchar_t));
  return std::optional<std::wstring>(std::move(value));
}

class winBody final : public reader {
 public:
  winBody(std::shared_ptr<session> s, internetHandle request, context ctx, std::optional<std::int64_t> length,
          clock::time_point overallDeadline)
      : session_(std::move(s)),
        request_(std::move(request)),
        ctx_(std::move(ctx)),
        length_(length),
        overallDeadline_(overallDeadline) {
    ++session_->active;
  }
  ~winBody() override {
    request_.reset();
    --session_->active;
  }

  Result<std::size_t> read(std::span<char> buf) override {
    if (failed_) return fail(failed_);
    if (Error e = ctx_.err()) return stop(e);
    if (clock::now() >= overallDeadline_) return stop(httpError(httpFailure::timedOut));
    if (buf.empty()) return std::size_t{0};
    auto until = overallDeadline_;
    if (const auto d = ctx_.deadline()) until = std::min(until, *d);
    DWORD wait = static_cast<DWORD>(millisUntil(until));
    WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
    if (!WinHttpReadData(request_.h, buf.data(), want, &got)) {
      const Error e = lastError();
      if (Error c = ctx_.err()) return stop(c);
      return stop(e);
    }
    if (Error e = ctx_.err()) return stop(e);
    if (got == 0) {
      if (length_ && delivered_ != *length_) return stop(httpError(httpFailure::cutShort));
      return std::size_t{0};
    }
    delivered_ += got;
    return static_cast<std::size_t>(got);
  }

 private:
  std::unexpected<Error> stop(Error e) {
    failed_ = e;
    request_.reset();
    return fail(std::move(e));
  }

  std::shared_ptr<session> session_;
  internetHandle request_;
  context ctx_;
  std::optional<std::int64_t> length_;
  clock::time_point overallDeadline_;
  std::int64_t delivered_ = 0;
  Error failed_;
};

class winClient final : public httpClient {
 public:
  winClient(const httpSettings& settings, std::shared_ptr<session> s) : settings_(settings), session_(std::move(s)) {}

  Result<httpResponse> get(const context& ctx, const std::string& url, const httpHeaders& headers) override {
    const Error bad = httpError(httpFailure::badRequest);
    if (Error e = ctx.err()) return fail(e);
    const auto start = clock::now();
    const auto overall = start + settings_.overallTimeout;
    auto until = [&](clock::duration timeout) {
      auto t = std::min(clock::now() + timeout, overall);
      if (const auto d = ctx.deadline()) t = std::min(t, *d);
      return t;
    };

    const auto wide = toWide(url);
    if (!wide) return fail(bad);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide->c_str(), 0, 0, &parts)) return fail(bad);
    if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) return fail(bad);
    const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (host.empty()) return fail(bad);
    if (path.empty()) path = L"/";

    std::wstring headerText;
    for (const auto& [name, value] : headers) {
      const std::string line = name + ": " + value;
      if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return fail(bad);
      const auto w = toWide(line);
      if (!w) return fail(bad);
      headerText += *w + L"\r\n";
    }

    auto connection = session_->connection(host, parts.nPort);
    if (!connection) return fail(connection.error());
    // The path is already percent-encoded: WinHTTP must send it exactly.
    internetHandle request(WinHttpOpenRequest(*connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_ESCAPE_DISABLE | (secure ? WINHTTP_FLAG_SECURE : 0)));
    if (request.h == nullptr) return fail(lastError());
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (!headerText.empty() &&
        !WinHttpAddRequestHeaders(request.h, headerText.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(bad);
    }

    // Connecting and the handshake happen inside the send, bounded by the connect, send
    // and receive time-outs. Wine instead bounds the handshake and the header wait by
    // the receive-response time-out as it stands when the request is sent, and ignores
    // a later change of it: it is set to the header's budget now (never refusing an
    // answer that comes in time) and again once the request is out. The receive
    // time-out becomes the body's (up to the overall end) after the send.
    const int handshake = millisUntil(until(settings_.handshakeTimeout));
    if (!WinHttpSetTimeouts(request.h, handshake, handshake, handshake, handshake)) return fail(lastError());
    DWORD early = static_cast<DWORD>(millisUntil(until(settings_.headerTimeout)));
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &early, sizeof early);
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      const Error e = lastError();
      if (Error c = ctx.err()) return fail(c);
      return fail(e);
    }
    if (Error e = ctx.err()) return fail(e);
    DWORD header = static_cast<DWORD>(millisUntil(until(settings_.headerTimeout)));
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header, sizeof header);
    DWORD body = static_cast<DWORD>(millisUntil(until(settings_.overallTimeout)));
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &body, sizeof body);
    if (!WinHttpReceiveResponse(request.h, nullptr)) {
      const Error e = lastError();
      if (Error c = ctx.err()) return fail(c);
      return fail(e);
    }
    if (Error e = ctx.err()) return fail(e);

    httpResponse r;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(lastError());
    }
    r.status = static_cast<int>(status);
    auto length = queryText(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length) return fail(length.error());
    if (*length) {
      const auto text = fromWide(**length);
      std::int64_t v = -1;
      if (!text) return fail(httpError(httpFailure::badResponse));
      const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec != std::errc() || end != text->data() + text->size() || v < 0) {
        return fail(httpError(httpFailure::badResponse));
      }
      r.length = v;
    }
    auto encoding = queryText(request.h, WINHTTP_QUERY_CONTENT_ENCODING);
    if (!encoding) return fail(encoding.error());
    if (*encoding) r.contentEncoding = fromWide(**encoding).value_or("?");
    auto location = queryText(request.h, WINHTTP_QUERY_LOCATION);
    if (!location) return fail(location.error());
    if (*location) r.location = fromWide(**location).value_or("?");
    r.body = std::make_unique<winBody>(session_, std::move(request), ctx, r.length, overall);
    return r;
  }

  void closeIdle() override {
    if (session_->active != 0) return;
    (void)session_->open();
  }

 private:
  httpSettings settings_;
  std::shared_ptr<session> session_;
};

}  // namespace

Result<std::shared_ptr<httpClient>> newHttpClient(const httpSettings& settings) {
  auto s = std::make_shared<session>();
  if (Error e = s->open()) return fail(e);
  return std::shared_ptr<httpClient>(std::make_shared<winClient>(settings, std::move(s)));
}

}  // namespace orvane
