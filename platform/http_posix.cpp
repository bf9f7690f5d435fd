// The HTTP client on libcurl (OpenSSL). One multi handle per client keeps the
// connection pool; each body is a transfer on it, driven only while the caller reads,
// and paused while more than a bounded amount of it waits unread.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/http.h"
#include "platform/http_backend.h"
#include "platform/text.h"

namespace orvane {

namespace {

using clock = std::chrono::steady_clock;

class curlCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int value) const override { return curl_easy_strerror(static_cast<CURLcode>(value)); }
};

Error curlError(CURLcode code) {
  static const curlCategory category;
  return Error(std::error_code(static_cast<int>(code), category));
}

// Unread body bytes held per transfer before curl is asked to pause it.
constexpr std::size_t kMaxBuffered = 1 << 20;
// Longest wait between two looks at the context.
constexpr auto kSlice = std::chrono::milliseconds(50);

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct transfer {
  CURL* easy = nullptr;
  curl_slist* requestHeaders = nullptr;
  std::string buffer;  // received, unread body bytes from `pos` on
  std::size_t pos = 0;
  bool paused = false;
  bool headersDone = false;
  bool done = false;
  bool attached = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  std::optional<std::int64_t> length;
  std::optional<std::string> encoding;
  std::optional<std::string> location;
  bool badHeader = false;
  clock::time_point overallDeadline;
  std::optional<clock::time_point> headerDeadline;

  std::size_t available() const { return buffer.size() - pos; }

  ~transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(requestHeaders);
  }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  if (t->available() >= kMaxBuffered) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->pos == t->buffer.size()) {
    t->buffer.clear();
    t->pos = 0;
  }
  t->buffer.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after any 1xx answer): forget the previous one's fields.
    t->status = 0;
    t->length.reset();
    t->encoding.reset();
    t->location.reset();
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      t->badHeader = true;
      return n;
    }
    const std::string_view code = line.substr(space + 1, 3);
    if (std::from_chars(code.data(), code.data() + code.size(), t->status).ec != std::errc()) t->badHeader = true;
    return n;
  }
  if (trim(line).empty()) {
    if (t->status >= 200) t->headersDone = true;
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = asciiLower(trim(line.substr(0, colon)));
  const std::string_view value = trim(line.substr(colon + 1));
  if (name == "content-length" && !t->length) {
    const auto length = declaredLength(value);
    if (length) {
      t->length = *length;
    } else {
      t->badHeader = true;
    }
  } else if (name == "content-encoding" && !t->encoding) {
    t->encoding = std::string(value);
  } else if (name == "location" && !t->location) {
    t->location = std::string(value);
  }
  return n;
}

// Trust what OpenSSL trusts by default: the system's roots, or the file and folder
// named by its own SSL_CERT_FILE / SSL_CERT_DIR convention.
CURLcode onSslContext(CURL*, void* sslContext, void*) {
  return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(sslContext)) == 1 ? CURLE_OK
                                                                                   : CURLE_SSL_CACERT_BADFILE;
}

// The multi handle and its connection cache, shared by the client and its open bodies.
class pool {
 public:
  pool() : multi_(curl_multi_init()) {}
  ~pool() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  pool(const pool&) = delete;
  pool& operator=(const pool&) = delete;

  bool ok() const { return multi_ != nullptr; }

  Error attach(transfer& t) {
    if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) return httpError(httpFailure::badRequest);
    t.attached = true;
    ++active_;
    return {};
  }

  // Removing an unfinished transfer closes its connection rather than returning it.
  void detach(transfer& t) {
    if (!t.attached) return;
    curl_multi_remove_handle(multi_, t.easy);
    t.attached = false;
    --active_;
  }

  // Drives the transfers until `t` has its header (forHeader) or body bytes to hand
  // out, or has ended; fails when the context ends or a time-out of ours passes.
  Error wait(transfer& t, const context& ctx, bool forHeader, std::chrono::milliseconds headerTimeout) {
    for (;;) {
      if (t.done || (forHeader ? t.headersDone : t.available() > 0)) return {};
      if (Error e = ctx.err()) return e;
      const auto now = clock::now();
      if (now >= t.overallDeadline) return httpError(httpFailure::timedOut);
      if (forHeader) {
        if (!t.headerDeadline) {
          curl_off_t sent = 0;
          // The request goes out once the connection (and its handshake) is ready.
          if (curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &sent) == CURLE_OK && sent > 0) {
            t.headerDeadline = now + headerTimeout;
          }
        } else if (now >= *t.headerDeadline) {
          return httpError(httpFailure::timedOut);
        }
      }
      if (t.paused && t.available() == 0) {
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        continue;
      }
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return httpError(httpFailure::badResponse);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        transfer* done = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&done));
        if (done != nullptr) {
          done->done = true;
          done->result = msg->data.result;
        }
      }
      if (t.done || (forHeader ? t.headersDone : t.available() > 0)) return {};
      auto until = std::min(clock::now() + kSlice, t.overallDeadline);
      if (const auto d = ctx.deadline()) until = std::min(until, *d);
      if (forHeader && t.headerDeadline) until = std::min(until, *t.headerDeadline);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(ms, 1, 1000)), nullptr);
    }
  }

  // Closing idle connections means a fresh cache; only possible while no body is open.
  void closeIdle() {
    if (active_ != 0) return;
    curl_multi_cleanup(multi_);
    multi_ = curl_multi_init();
  }

 private:
  CURLM* multi_;
  int active_ = 0;
};

// The body's bytes as the transfer brings them; the accounting is httpBody's.
class curlSource final : public bodySource {
 public:
  curlSource(std::shared_ptr<pool> p, std::unique_ptr<transfer> t, context ctx, std::chrono::milliseconds headerTimeout)
      : pool_(std::move(p)), t_(std::move(t)), ctx_(std::move(ctx)), headerTimeout_(headerTimeout) {}
  ~curlSource() override { pool_->detach(*t_); }

  Result<std::size_t> read(std::span<char> buf) override {
    if (Error e = pool_->wait(*t_, ctx_, false, headerTimeout_)) return fail(e);
    if (t_->available() > 0) {
      const std::size_t n = std::min(buf.size(), t_->available());
      std::memcpy(buf.data(), t_->buffer.data() + t_->pos, n);
      t_->pos += n;
      return n;
    }
    if (t_->result != CURLE_OK) return fail(curlError(t_->result));
    return std::size_t{0};
  }

  void abort() override { pool_->detach(*t_); }
  std::string url() const override {
    char* at = nullptr;
    curl_easy_getinfo(t_->easy, CURLINFO_EFFECTIVE_URL, &at);
    return at != nullptr ? at : "";
  }

 private:
  std::shared_ptr<pool> pool_;
  std::unique_ptr<transfer> t_;
  context ctx_;
  std::chrono::milliseconds headerTimeout_;
};

class curlBackend final : public httpBackend {
 public:
  curlBackend(const httpSettings& settings, std::shared_ptr<pool> p) : settings_(settings), pool_(std::move(p)) {}

  Result<httpResponse> get(const context& ctx, const std::string& url, const std::vector<std::string>& lines) override {
    if (Error e = ctx.err()) return fail(e);
    auto t = std::make_unique<transfer>();
    if (Error e = setUp(*t, url, lines)) return fail(e);
    t->overallDeadline = clock::now() + settings_.overallTimeout;
    if (Error e = pool_->attach(*t)) return fail(e);
    transfer& tr = *t;
    if (Error e = pool_->wait(tr, ctx, true, settings_.headerTimeout)) {
      pool_->detach(tr);
      return fail(e);
    }
    if (!tr.headersDone) {
      pool_->detach(tr);
      return fail(tr.result != CURLE_OK ? curlError(tr.result) : httpError(httpFailure::badResponse));
    }
    if (tr.badHeader) {
      pool_->detach(tr);
      return fail(httpError(httpFailure::badResponse));
    }
    httpResponse r;
    r.status = tr.status;
    r.length = tr.length;
    r.contentEncoding = tr.encoding.value_or("");
    r.location = tr.location;
    const bodyTerms terms{tr.length, tr.overallDeadline};
    r.body = httpBody(std::make_unique<curlSource>(pool_, std::move(t), ctx, settings_.headerTimeout), ctx, terms);
    return r;
  }

  void closeIdle() override { pool_->closeIdle(); }

 private:
  Error setUp(transfer& t, const std::string& url, const std::vector<std::string>& lines) {
    const auto bad = httpError(httpFailure::badRequest);
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return bad;
    const CURLUcode uc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (uc != CURLUE_OK) return bad;
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return bad;
    // libcurl's own Accept line is none of the policy's ("Name:" alone takes it out).
    t.requestHeaders = curl_slist_append(nullptr, "Accept:");
    if (t.requestHeaders == nullptr) return bad;
    for (const std::string& line : lines) {
      curl_slist* next = curl_slist_append(t.requestHeaders, line.c_str());
      if (next == nullptr) return bad;
      t.requestHeaders = next;
    }
    auto ms = [](std::chrono::milliseconds d) { return static_cast<long>(d.count()); };
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(t.easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, url.c_str());
    // The path goes out exactly as given: curl would otherwise resolve "." and "..".
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, kHttpPolicy.followRedirects ? 1L : 0L);
    // No proxy means none from the environment either (http_proxy, https_proxy, ...).
    if (!kHttpPolicy.proxy) {
      set(CURLOPT_PROXY, "");
      set(CURLOPT_NOPROXY, "*");
    }
    set(CURLOPT_HTTP_CONTENT_DECODING, kHttpPolicy.decodeBodies ? 1L : 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, ms(settings_.handshakeTimeout));
    set(CURLOPT_TIMEOUT_MS, ms(settings_.overallTimeout));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    set(CURLOPT_HTTPHEADER, t.requestHeaders);
    set(CURLOPT_WRITEFUNCTION, onBody);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_PRIVATE, &t);
    return ok ? Error() : bad;
  }

  httpSettings settings_;
  std::shared_ptr<pool> pool_;
};

}  // namespace

Result<std::unique_ptr<httpBackend>> newHttpBackend(const httpSettings& settings) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return fail(curlError(global));
  auto p = std::make_shared<pool>();
  if (!p->ok()) return fail(httpError(httpFailure::badRequest));
  return std::unique_ptr<httpBackend>(std::make_unique<curlBackend>(settings, std::move(p)));
}

}  // namespace orvane
