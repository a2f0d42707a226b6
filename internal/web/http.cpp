#include "web/http.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/blocking.h"

namespace web {

const base::Error ErrNetwork = base::Error::New("network unreachable");
namespace {

// The body buffer's high-water mark: above it the transfer pauses until the
// caller has read some of it, so a slow reader never holds a whole blob.
constexpr size_t kBufferHigh = 1 << 20;
// How long one wait on the sockets lasts at most. Cancellation wakes the
// wait at once; the bound only keeps a missed wake-up from hanging a call.
constexpr int kPollMillis = 100;
constexpr long kConnectTimeoutMillis = 30000;

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// "Get", "Put": the method as the first word of an error text.
std::string Op(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); i++) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Header names and values go onto the wire as they are, so a line break in
// one would smuggle a header or a second request.
base::Error CheckRequest(const Request& req) {
  if (!IsToken(req.method))
    return base::Errorf("invalid method %s", base::Quote(req.method).c_str());
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return base::Errorf("invalid header name %s", base::Quote(name).c_str());
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return base::Errorf("invalid header value for %s", base::Quote(name).c_str());
    }
  }
  return {};
}

}  // namespace

std::string StatusLine(const Response& r) {
  std::string_view reason = r.reason().empty() ? StatusText(r.status()) : r.reason();
  std::string line = std::to_string(r.status());
  if (!reason.empty()) line += " " + std::string(reason);
  return line;
}

std::string HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

// The lock curl takes around its looks into the shared pools. They last a
// moment (a walk through the pooled connections), but parallel transfers
// take it several times each: one that spins briefly before it sleeps
// spares them a sleep and a wake-up whenever they meet.
class ShortLock {
 public:
  ShortLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~ShortLock() { pthread_mutex_destroy(&mu_); }
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;
  void lock() { pthread_mutex_lock(&mu_); }
  void unlock() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

// A transfer's curl handles: an easy handle and the multi handle that drives
// it from the caller's thread.
struct Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// The process's connection pool, DNS cache and TLS sessions, shared by every
// transfer under locks because transfers run on their callers' threads; and
// the idle handles of ended transfers, kept so that a request doesn't pay for
// setting up new ones (the multi handle holds a socket pair of its own).
struct Client::Pool {
  // Enough for the busiest callers' parallel transfers.
  static constexpr size_t kIdleMax = 8;

  CURLSH* share = nullptr;
  ShortLock locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mu;
  std::vector<Handles> idle;

  Pool() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // Handles set to their defaults; null handles when curl is out of memory.
  Handles Take() {
    {
      std::lock_guard<std::mutex> lock(idle_mu);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return {curl_multi_init(), curl_easy_init()};
  }

  // Takes back the handles of a transfer that curl has ended and that is no
  // longer in its multi handle.
  void Give(Handles h) {
    curl_easy_reset(h.easy);
    {
      std::lock_guard<std::mutex> lock(idle_mu);
      if (idle.size() < kIdleMax) {
        idle.push_back(h);
        return;
      }
    }
    Free(h);
  }

  static void Free(Handles h) {
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks[data].unlock();
  }
};

// What a cancel hook may touch: the multi handle to wake, guarded so that the
// hook never wakes a handle that is being torn down.
struct Wake {
  std::mutex mu;
  CURLM* multi = nullptr;
};

// One transfer on its own multi handle, driven from the caller's thread.
struct Response::Impl {
  Impl(std::shared_ptr<Client::Pool> p, const base::Context& c, std::string s, Body b)
      : pool(std::move(p)), ctx(c), subject(std::move(s)), body(std::move(b)) {}
  ~Impl();

  base::Error Setup(const Request& req);
  base::Error Start();
  // Drives the transfer until ready() holds or it has ended; an error when it
  // ended badly or the context ended first.
  template <class Ready>
  base::Error PumpUntil(Ready ready);
  base::Error Abort(base::Error cause);
  void Complete(CURLcode rc);
  base::Error Failure(const base::Error& cause) const {
    return base::Error::Wrapping(subject + ": " + cause.text(), cause);
  }
  size_t Buffered() const { return buf.size() - buf_pos; }
  void Resume() {
    if (paused && easy) {
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }

  static size_t OnHeader(char* data, size_t size, size_t n, void* self);
  static size_t OnBody(char* data, size_t size, size_t n, void* self);
  static size_t OnUpload(char* data, size_t size, size_t n, void* self);
  static int OnSeek(void* self, curl_off_t offset, int origin);

  std::shared_ptr<Client::Pool> pool;
  base::Context ctx;
  std::string subject;  // `Get "url"`, the start of every error text
  Body body;
  size_t body_pos = 0;  // bytes of body.stream handed to curl
  base::Error upload_err;

  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool attached = false;  // easy is in multi
  // The handles go back to the pool only after a transfer that curl ended
  // itself; one cut short (paused, half-sent) is not worth reasoning about.
  bool reusable = false;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  base::CancelHook hook;

  // The stall time-out and when a byte last came while we waited for one.
  base::Duration stall_timeout = base::Duration::zero();
  std::chrono::steady_clock::time_point last_byte;

  bool headers_done = false;
  Headers headers;
  std::string reason;  // of the last status line
  std::string buf;
  size_t buf_pos = 0;
  bool paused = false;
  bool finished = false;
  base::Error err;  // why the transfer ended badly
};

Response::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lock(wake->mu);
    wake->multi = nullptr;
  }
  hook.Reset();
  // Removing an unfinished transfer closes its connection rather than
  // returning a half-read one to the connection pool.
  if (attached && curl_multi_remove_handle(multi, easy) != CURLM_OK) reusable = false;
  if (reusable) {
    pool->Give({multi, easy});
  } else {
    Client::Pool::Free({multi, easy});
  }
  // After the reset or cleanup: curl holds on to the list until then.
  if (header_list) curl_slist_free_all(header_list);
}

base::Error Response::Impl::Setup(const Request& req) {
  Handles h = pool->Take();
  multi = h.multi;
  easy = h.easy;
  if (!multi || !easy) return base::Error::New("cannot start a transfer");
  wake->multi = multi;
  stall_timeout = req.stall_timeout;

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, pool->share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A transfer given up while its host name is looked up returns at once and
  // leaves the lookup's thread to end on its own; otherwise a slow resolver
  // holds the caller (a closing window) for its whole time-out.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMillis);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // One transfer per connection: connections are then plain to share among
  // threads, and the pool still reuses them.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

  bool has_expect = false, has_transfer_encoding = false, has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    has_expect |= EqualFold(name, "Expect");
    has_transfer_encoding |= EqualFold(name, "Transfer-Encoding");
    has_content_type |= EqualFold(name, "Content-Type");
    // "Name;" is curl's spelling of a header with an empty value ("Name:"
    // would remove the header instead).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list = curl_slist_append(header_list, line.c_str());
  }

  const std::string& method = req.method;
  bool upload = body.kind != Body::Kind::kNone || method == "PUT" || method == "POST";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (upload && body.kind != Body::Kind::kStream) {
    // Bytes (or none) are handed to curl whole: a small body then leaves in
    // one write with the headers, and curl sends it again by itself when a
    // request must be repeated on a fresh connection.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.bytes.data());
    // curl would add a form type to a body sent this way.
    if (!has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
    if (!has_expect) header_list = curl_slist_append(header_list, "Expect:");
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (upload) {
    const int64_t length = body.length < 0 ? -1 : body.length;
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::OnUpload);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    if (length < 0 && !has_transfer_encoding) {
      header_list = curl_slist_append(header_list, "Transfer-Encoding: chunked");
    }
    // Waiting for "100 Continue" only costs a round trip (or a second when
    // the server stays silent).
    if (!has_expect) header_list = curl_slist_append(header_list, "Expect:");
    if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (header_list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  return {};
}

base::Error Response::Impl::Start() {
  CURLMcode mc = curl_multi_add_handle(multi, easy);
  if (mc != CURLM_OK) return Failure(base::Error::New(curl_multi_strerror(mc)));
  attached = true;
  hook = ctx.OnCancel([w = wake] {
    std::lock_guard<std::mutex> lock(w->mu);
    if (w->multi) curl_multi_wakeup(w->multi);
  });
  return {};
}

template <class Ready>
base::Error Response::Impl::PumpUntil(Ready ready) {
  last_byte = std::chrono::steady_clock::now();
  while (!finished) {
    if (ctx.Done()) return Abort(ctx.Err());
    if (stall_timeout > base::Duration::zero() &&
        std::chrono::steady_clock::now() - last_byte >= stall_timeout) {
      return Abort(base::Errorf(
          "stalled: no data for %lld ms",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout).count())));
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Abort(base::Error::New(curl_multi_strerror(mc)));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) Complete(msg->data.result);
    }
    if (finished || ready()) break;
    mc = curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
    if (mc != CURLM_OK) return Abort(base::Error::New(curl_multi_strerror(mc)));
  }
  return err;
}

base::Error Response::Impl::Abort(base::Error cause) {
  finished = true;
  err = Failure(cause);
  buf.clear();
  buf_pos = 0;
  if (attached) {
    curl_multi_remove_handle(multi, easy);
    attached = false;
  }
  return err;
}

void Response::Impl::Complete(CURLcode rc) {
  finished = true;
  if (rc != CURLE_OK) {
    if (!upload_err.ok()) {
      err = Failure(upload_err);
    } else if (ctx.Done()) {
      err = Failure(ctx.Err());
    } else {
      std::string_view text = errbuf[0] ? std::string_view(errbuf) : curl_easy_strerror(rc);
      std::string said(TrimSpace(text));
      err = Failure(rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                            rc == CURLE_COULDNT_CONNECT
                        ? base::Error::Wrapping(said, ErrNetwork)
                        : base::Error::New(said));
    }
  }
  // Ended by curl: the handles are fit for another transfer.
  if (curl_multi_remove_handle(multi, easy) == CURLM_OK) {
    attached = false;
    reusable = true;
  }
}

size_t Response::Impl::OnHeader(char* data, size_t size, size_t n, void* self) {
  Impl& m = *static_cast<Impl*>(self);
  size_t total = size * n;
  m.last_byte = std::chrono::steady_clock::now();
  if (m.headers_done) return total;  // trailers
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new block of headers: an interim answer's are dropped.
    m.headers.clear();
    // "HTTP/1.1 418 I'm a teapot": what follows the code (none in HTTP/2).
    std::string_view rest = TrimSpace(line);
    size_t code_at = rest.find(' ');
    size_t reason_at = code_at == std::string_view::npos ? code_at : rest.find(' ', code_at + 1);
    m.reason = reason_at == std::string_view::npos ? std::string()
                                                   : std::string(TrimSpace(rest.substr(reason_at)));
    return total;
  }
  if (line.starts_with(" ") || line.starts_with("\t")) {
    if (!m.headers.empty()) {
      auto& value = m.headers.back().second;
      value += ' ';
      value += TrimSpace(line);
    }
    return total;
  }
  std::string_view trimmed = TrimSpace(line);
  if (trimmed.empty()) {
    long code = 0;
    curl_easy_getinfo(m.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 || code == 101) m.headers_done = true;
    return total;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    m.headers.emplace_back(std::string(TrimSpace(trimmed.substr(0, colon))),
                           std::string(TrimSpace(trimmed.substr(colon + 1))));
  }
  return total;
}

size_t Response::Impl::OnBody(char* data, size_t size, size_t n, void* self) {
  Impl& m = *static_cast<Impl*>(self);
  if (m.Buffered() >= kBufferHigh) {
    m.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (m.buf_pos > 0 && m.buf_pos >= m.buf.size() / 2) {
    m.buf.erase(0, m.buf_pos);
    m.buf_pos = 0;
  }
  m.buf.append(data, size * n);
  m.last_byte = std::chrono::steady_clock::now();
  return size * n;
}

size_t Response::Impl::OnUpload(char* data, size_t size, size_t n, void* self) {
  Impl& m = *static_cast<Impl*>(self);
  size_t want = size * n;
  if (m.ctx.Done()) return CURL_READFUNC_ABORT;
  if (!m.body.stream) return 0;
  int64_t length = m.body.length;
  if (length >= 0) {
    // A known length is what was promised in Content-Length: never more.
    auto left = static_cast<uint64_t>(length) - m.body_pos;
    if (left == 0) return 0;
    want = static_cast<size_t>(std::min<uint64_t>(want, left));
  }
  base::Result<size_t> got = m.body.stream->Read(data, want);
  if (!got) {
    m.upload_err = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 && length >= 0) {
    m.upload_err = base::Errorf("request body ended after %zu of %lld bytes", m.body_pos,
                                static_cast<long long>(length));
    return CURL_READFUNC_ABORT;
  }
  m.body_pos += std::min(*got, want);
  return std::min(*got, want);
}

// curl rewinds a stream body when it must send the request again (a reused
// connection that turned out closed): possible only before its first read.
int Response::Impl::OnSeek(void* self, curl_off_t offset, int origin) {
  Impl& m = *static_cast<Impl*>(self);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (static_cast<uint64_t>(offset) == m.body_pos) return CURL_SEEKFUNC_OK;
  return CURL_SEEKFUNC_CANTSEEK;
}

Response::~Response() = default;

base::Result<size_t> Response::Read(char* out, size_t n) {
  if (!impl_) return base::Fail(base::Error::New("read on closed response body"));
  Impl& m = *impl_;
  if (n == 0) return 0;
  if (!m.finished && m.ctx.Done()) return base::Fail(m.Abort(m.ctx.Err()));
  if (m.Buffered() == 0 && !m.finished) {
    m.Resume();
    if (base::Error err = m.PumpUntil([&m] { return m.Buffered() > 0; });
        !err.ok() && m.Buffered() == 0) {
      return base::Fail(err);
    }
  }
  if (size_t k = std::min(n, m.Buffered()); k > 0) {
    std::memcpy(out, m.buf.data() + m.buf_pos, k);
    m.buf_pos += k;
    if (m.Buffered() == 0) {
      m.buf.clear();
      m.buf_pos = 0;
    }
    if (m.Buffered() < kBufferHigh / 2) m.Resume();
    return k;
  }
  if (!m.err.ok()) return base::Fail(m.err);
  return 0;
}

base::Result<std::string> Response::ReadAll(size_t limit) { return base::ReadAll(*this, limit); }

void Response::Close() { impl_.reset(); }

Client::Client() : pool_(std::make_shared<Pool>()) {}

Client& Client::Shared() {
  // Never destroyed: requests may still run on other threads at exit.
  static Client* client = new Client();
  return *client;
}

base::Result<std::unique_ptr<Response>> Client::Do(const base::Context& ctx, Request req) {
  base::AssertBlockingAllowed("a web request");
  std::string subject = Op(req.method) + " " + base::Quote(req.url);
  auto fail = [&subject](const base::Error& cause) {
    return base::Fail(base::Error::Wrapping(subject + ": " + cause.text(), cause));
  };
  if (base::Error err = CheckRequest(req); !err.ok()) return fail(err);
  if (req.body.kind == Body::Kind::kStream && !req.body.stream) {
    return fail(base::Error::New("request body stream is missing"));
  }
  if (ctx.Done()) return fail(ctx.Err());

  auto impl = std::make_unique<Response::Impl>(pool_, ctx, std::move(subject), std::move(req.body));
  if (base::Error err = impl->Setup(req); !err.ok()) return base::Fail(impl->Failure(err));
  if (base::Error err = impl->Start(); !err.ok()) return base::Fail(err);
  Response::Impl& m = *impl;
  if (base::Error err = m.PumpUntil([&m] { return m.headers_done; });
      !err.ok() && !m.headers_done) {
    return base::Fail(err);
  }

  std::unique_ptr<Response> resp(new Response());
  long code = 0;
  curl_easy_getinfo(m.easy, CURLINFO_RESPONSE_CODE, &code);
  resp->status_ = static_cast<int>(code);
  resp->headers_ = std::move(m.headers);
  resp->reason_ = std::move(m.reason);
  resp->impl_ = std::move(impl);
  return resp;
}

// URL escaping: the unreserved characters stay, every other byte becomes
// %XX, with a few more kept in path segments.
namespace {

enum class EscapeMode { kQuery, kPathSegment };

bool Keep(unsigned char c, EscapeMode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '_' || c == '.' || c == '~') return true;
  if (mode == EscapeMode::kPathSegment) {
    return c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
  }
  return false;
}

std::string Escape(std::string_view s, EscapeMode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (Keep(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == EscapeMode::kQuery) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string_view StatusText(int status) {
  static const std::pair<int, std::string_view> kReasons[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Request Entity Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return {};
}

std::string QueryEscape(std::string_view s) { return Escape(s, EscapeMode::kQuery); }
std::string PathEscape(std::string_view s) { return Escape(s, EscapeMode::kPathSegment); }

std::string FormEncode(std::vector<std::pair<std::string, std::string>> values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

}  // namespace web
