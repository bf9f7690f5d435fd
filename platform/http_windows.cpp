// The HTTP client on WinHTTP in asynchronous mode. Each step of an exchange (the send,
// the response header, every read of the body) is started and then waited for on the
// caller's thread, together with the context's cancel and the nearest of our time-outs
// and the context's deadline. A cancel or a time-out closes the request at once,
// whatever WinHTTP is still doing: a blocked synchronous call would go on until the
// server sent something. Whatever WinHTTP's callback writes lives with the request until
// WinHTTP says that its handle is closing.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "platform/http.h"
#include "platform/http_backend.h"
#include "platform/http_tls.h"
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

// What one step of a body read asks WinHTTP for: a small read of the caller's takes its
// bytes from what the step before brought, since every step costs a trip through
// WinHTTP's own threads.
constexpr std::size_t kMinRead = 256 << 10;
constexpr std::size_t kMaxRead = 1 << 20;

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

// What the callback reports of one request's step, and the buffer that its reads land
// in (the caller's buffer may be gone when a read that was given up completes). It is
// the request's context value: WinHTTP's last callback for the handle frees it.
struct exchange {
  HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD error = 0;
  DWORD got = 0;
  std::vector<char> buffer;
  // When the request was written out (steady clock ticks; 0: not yet): the header's
  // time-out runs from then. WinHTTP says so before the send completes or, under Wine,
  // while the send waits for the response itself.
  std::atomic<clock::rep> sentAt{0};

  void sent() {
    clock::rep none = 0;
    sentAt.compare_exchange_strong(none, clock::now().time_since_epoch().count());
  }
  std::optional<clock::time_point> sentTime() const {
    const clock::rep at = sentAt.load();
    if (at == 0) return std::nullopt;
    return clock::time_point(clock::duration(at));
  }

  ~exchange() {
    if (completed != nullptr) CloseHandle(completed);
  }
  void complete(DWORD err, DWORD n) {
    error = err;
    got = n;
    SetEvent(completed);
  }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR value, DWORD status, LPVOID info, DWORD length) {
  auto* x = reinterpret_cast<exchange*>(value);
  if (x == nullptr) return;  // the session's and the connections' own notices
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      x->sent();
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      x->sent();
      x->complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      x->complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      x->complete(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD err = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
      x->complete(err != 0 ? err : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete x;
      break;
    default:
      break;
  }
}

constexpr DWORD kNotices = WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE |
                           WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                           WINHTTP_CALLBACK_FLAG_READ_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                           WINHTTP_CALLBACK_FLAG_HANDLES;

// A request handle and its exchange. Closing the handle gives the exchange to WinHTTP's
// last callback; nothing here touches it afterwards.
class request {
 public:
  request() = default;
  request(request&& o) noexcept : h_(std::move(o.h_)), x_(std::exchange(o.x_, nullptr)) {}
  request& operator=(request&&) = delete;
  ~request() { close(); }

  // Opens a GET of `path` on `connection` with its exchange as the context value.
  static Result<request> open(HINTERNET connection, const std::wstring& path, DWORD flags) {
    request r;
    r.h_ = internetHandle(WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (r.h_.h == nullptr) return fail(lastError());
    auto x = std::make_unique<exchange>();
    if (x->completed == nullptr) return fail(lastError());
    auto value = reinterpret_cast<DWORD_PTR>(x.get());
    if (!WinHttpSetOption(r.h_.h, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) return fail(lastError());
    r.x_ = x.release();
    return r;
  }

  HINTERNET handle() const { return h_.h; }
  exchange& x() const { return *x_; }
  DWORD_PTR value() const { return reinterpret_cast<DWORD_PTR>(x_); }
  void close() {
    h_.reset();
    x_ = nullptr;
  }

 private:
  internetHandle h_;
  exchange* x_ = nullptr;
};

// The caller's wait for a step: its completion, a cancel of the context, the context's
// deadline or `until`, whichever comes first.
class waiter {
 public:
  explicit waiter(const context& ctx)
      : ctx_(ctx),
        wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        registration_(ctx.onCancel([h = wake_] {
          if (h != nullptr) SetEvent(h);
        })) {}
  ~waiter() {
    registration_ = context::registration();  // no wake may come once the event is gone
    if (wake_ != nullptr) CloseHandle(wake_);
  }
  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  Error wait(const exchange& x, clock::time_point until) const {
    return wait(x, [until] { return until; });
  }
  // `until` is asked again after each wake: a phase's time-out may move while it runs.
  template <class Until>
  Error wait(const exchange& x, const Until& until) const {
    if (wake_ == nullptr) return win32Error(ERROR_NOT_ENOUGH_MEMORY);
    for (;;) {
      auto limit = until();
      if (const auto d = ctx_.deadline()) limit = std::min(limit, *d);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit - clock::now()).count();
      const HANDLE both[2] = {x.completed, wake_};
      const DWORD r = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(std::clamp<long long>(ms, 0, 0x7ffffffe)));
      if (r == WAIT_OBJECT_0) return x.error != 0 ? win32Error(x.error) : Error();
      if (Error e = ctx_.err()) return e;
      if (r == WAIT_FAILED) return lastError();
      if (clock::now() >= until()) return httpError(httpFailure::timedOut);
    }
  }

 private:
  context ctx_;
  HANDLE wake_;
  context::registration registration_;
};

static_assert(kTls12 == WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 && kTls13 == WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3);

// The session's TLS versions (http_tls.h). A system that refuses every offer keeps its
// own default, which is all that it can speak.
std::uint32_t askSessionTls(HINTERNET session) {
  return askTlsVersions([session](std::uint32_t flags) {
    DWORD value = flags;
    return WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &value, sizeof value) != FALSE;
  });
}

// The session keeps WinHTTP's connection pool; a fresh one drops every idle connection.
class session {
 public:
  Error open() {
    connections_.clear();
    // No agent of WinHTTP's own: the policy's lines name it, if anything does.
    const DWORD access = kHttpPolicy.proxy ? WINHTTP_ACCESS_TYPE_DEFAULT_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
    handle_ = internetHandle(WinHttpOpen(nullptr, access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                         WINHTTP_FLAG_ASYNC));
    if (handle_.h == nullptr) return lastError();
    tls_ = askSessionTls(handle_.h);
    DWORD redirects = kHttpPolicy.followRedirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                                  : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(handle_.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
      return lastError();
    }
    if (WinHttpSetStatusCallback(handle_.h, onStatus, kNotices, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return lastError();
    }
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

  std::uint32_t tls() const { return tls_; }

  int active = 0;

 private:
  std::map<std::wstring, internetHandle> connections_;
  internetHandle handle_;
  std::uint32_t tls_ = 0;
};

Result<std::optional<std::wstring>> queryText(HINTERNET handle, DWORD query) {
  DWORD size = 0;
  DWORD index = 0;
  WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, &index);
  const DWORD err = GetLastError();
  if (err == ERROR_WINHTTP_HEADER_NOT_FOUND) return std::optional<std::wstring>();
  if (err != ERROR_INSUFFICIENT_BUFFER) return fail(win32Error(err));
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  index = 0;
  if (!WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, &index)) {
    return fail(lastError());
  }
  value.resize(size / sizeof(wchar_t));
  return std::optional<std::wstring>(std::move(value));
}

// The body's bytes as WinHTTP reads them; the accounting is httpBody's.
class winSource final : public bodySource {
 public:
  // `url`: the request's own, as made for WinHTTP, kept for a failure to name (WinHTTP
  // under Wine tells no request's URL).
  winSource(std::shared_ptr<session> s, request r, const context& ctx, clock::time_point overallDeadline,
            std::wstring url)
      : session_(std::move(s)),
        request_(std::move(r)),
        ctx_(ctx),
        waiter_(ctx),
        overallDeadline_(overallDeadline),
        url_(std::move(url)) {
    ++session_->active;
  }
  ~winSource() override {
    request_.close();
    --session_->active;
  }

  Result<std::size_t> read(std::span<char> buf) override {
    exchange& x = request_.x();
    if (pos_ == end_) {
      const std::size_t want = std::clamp(buf.size(), kMinRead, kMaxRead);
      if (x.buffer.size() < want) x.buffer.resize(want);
      if (!WinHttpReadData(request_.handle(), x.buffer.data(), static_cast<DWORD>(want), nullptr)) {
        const Error e = lastError();
        if (Error c = ctx_.err()) return fail(c);
        return fail(e);
      }
      if (Error e = waiter_.wait(x, overallDeadline_)) return fail(e);
      pos_ = 0;
      end_ = std::min<std::size_t>(x.got, want);
      if (end_ == 0) return std::size_t{0};
    }
    const std::size_t n = std::min(buf.size(), end_ - pos_);
    std::memcpy(buf.data(), x.buffer.data() + pos_, n);
    pos_ += n;
    return n;
  }

  void abort() override { request_.close(); }
  std::string url() const override { return fromWide(url_).value_or(""); }

 private:
  std::shared_ptr<session> session_;
  request request_;
  context ctx_;
  waiter waiter_;
  clock::time_point overallDeadline_;
  std::size_t pos_ = 0, end_ = 0;  // what the last step brought and the caller has not read
  std::wstring url_;
};

class winBackend final : public httpBackend {
 public:
  winBackend(const httpSettings& settings, std::shared_ptr<session> s) : settings_(settings), session_(std::move(s)) {}

  Result<httpResponse> get(const context& ctx, const std::string& url, const std::vector<std::string>& lines) override {
    const Error bad = httpError(httpFailure::badRequest);
    if (Error e = ctx.err()) return fail(e);
    const auto start = clock::now();
    const auto overall = start + settings_.overallTimeout;
    auto until = [&](clock::duration timeout) { return std::min(clock::now() + timeout, overall); };

    auto wide = toWide(url);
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
    for (const std::string& line : lines) {
      const auto w = toWide(line);
      if (!w) return fail(bad);
      headerText += *w + L"\r\n";
    }

    auto connection = session_->connection(host, parts.nPort);
    if (!connection) return fail(connection.error());
    // The path is already percent-encoded: WinHTTP must send it exactly.
    auto opened = request::open(*connection, path, WINHTTP_FLAG_ESCAPE_DISABLE | (secure ? WINHTTP_FLAG_SECURE : 0));
    if (!opened) return fail(opened.error());
    request r = std::move(*opened);
    DWORD features = (kHttpPolicy.followRedirects ? 0 : WINHTTP_DISABLE_REDIRECTS) | WINHTTP_DISABLE_COOKIES |
                     WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(r.handle(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    // WinHTTP decodes nothing unless asked to.
    if (kHttpPolicy.decodeBodies) {
      DWORD decoding = WINHTTP_DECOMPRESSION_FLAG_ALL;
      WinHttpSetOption(r.handle(), WINHTTP_OPTION_DECOMPRESSION, &decoding, sizeof decoding);
    }
    if (!headerText.empty() &&
        !WinHttpAddRequestHeaders(r.handle(), headerText.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(bad);
    }
    // Our waits below bound every step; WinHTTP's own time-outs only end, by the overall
    // time-out, work that a closed request leaves it doing (Wine bounds the handshake
    // and the header wait by the receive-response time-out as it stands at the send).
    const int backstop = millisUntil(overall);
    if (!WinHttpSetTimeouts(r.handle(), backstop, backstop, backstop, backstop)) return fail(lastError());
    DWORD response = static_cast<DWORD>(backstop);
    WinHttpSetOption(r.handle(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);

    const waiter w(ctx);
    // Two phases, each with its own time: connecting and the handshake until the request
    // is written, then the header from that moment, whichever of WinHTTP's steps reports
    // them (under Wine the send completes only once the response has come).
    const auto handshakeBy = until(settings_.handshakeTimeout);
    const auto phaseEnd = [&] {
      if (const auto sent = r.x().sentTime()) return std::min(*sent + settings_.headerTimeout, overall);
      return handshakeBy;
    };
    auto step = [&](BOOL started) -> Error {
      if (!started) {
        const Error e = lastError();
        if (Error c = ctx.err()) return c;
        return e;
      }
      return w.wait(r.x(), phaseEnd);
    };
    if (Error e = step(WinHttpSendRequest(r.handle(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                          0, r.value()))) {
      return fail(e);
    }
    if (Error e = step(WinHttpReceiveResponse(r.handle(), nullptr))) return fail(e);

    httpResponse out;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(r.handle(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(lastError());
    }
    out.status = static_cast<int>(status);
    auto length = queryText(r.handle(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length) return fail(length.error());
    if (*length) {
      const auto text = fromWide(**length);
      if (!text) return fail(httpError(httpFailure::badResponse));
      auto v = declaredLength(*text);
      if (!v) return fail(v.error());
      out.length = *v;
    }
    auto encoding = queryText(r.handle(), WINHTTP_QUERY_CONTENT_ENCODING);
    if (!encoding) return fail(encoding.error());
    if (*encoding) out.contentEncoding = fromWide(**encoding).value_or("?");
    auto location = queryText(r.handle(), WINHTTP_QUERY_LOCATION);
    if (!location) return fail(location.error());
    if (*location) out.location = fromWide(**location).value_or("?");
    auto transfer = queryText(r.handle(), WINHTTP_QUERY_TRANSFER_ENCODING);
    if (!transfer) return fail(transfer.error());
    const bool chunked =
        *transfer && asciiLower(fromWide(**transfer).value_or("chunked")).find("chunked") != std::string::npos;
    // WinHTTP under Wine reads a chunked body cut short (before its last, empty chunk or
    // inside a chunk) as a normal end, and nothing it reports tells the two apart.
    const bodyTerms terms{out.length, overall, chunked};
    out.body =
        httpBody(std::make_unique<winSource>(session_, std::move(r), ctx, overall, std::move(*wide)), ctx, terms);
    return out;
  }

  void closeIdle() override {
    if (session_->active != 0) return;
    (void)session_->open();
  }

  std::uint32_t tls() const { return session_->tls(); }

 private:
  httpSettings settings_;
  std::shared_ptr<session> session_;
};

}  // namespace

std::uint32_t askTlsVersions(const std::function<bool(std::uint32_t)>& offer) {
  for (const std::uint32_t flags : {kTls12 | kTls13, kTls12}) {
    if (offer(flags)) return flags;
  }
  return 0;
}

std::uint32_t sessionTlsVersions(const httpClient& client) {
  const auto* win = dynamic_cast<const winBackend*>(backendOf(client));
  return win != nullptr ? win->tls() : 0;
}

Result<std::unique_ptr<httpBackend>> newHttpBackend(const httpSettings& settings) {
  auto s = std::make_shared<session>();
  if (Error e = s->open()) return fail(e);
  return std::unique_ptr<httpBackend>(std::make_unique<winBackend>(settings, std::move(s)));
}

}  // namespace orvane
