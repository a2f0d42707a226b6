#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace web {
namespace {

using Clock = std::chrono::steady_clock;

// Reads after the headers and every write wait this long for the socket, as
// the library's own streams do.
constexpr auto kIoTimeout = std::chrono::seconds(5);
// An idle kept-alive connection is closed after this long.
constexpr auto kKeepAlive = std::chrono::seconds(5);

int PollMillis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

// Waits until fd is ready for `events` or the time is up; with `give_up`,
// also looks at it every 100 ms and stops waiting once it is set.
bool WaitFor(int fd, short events, Clock::duration d, const std::atomic<bool>* give_up = nullptr) {
  const auto until = Clock::now() + d;
  for (;;) {
    if (give_up && give_up->load()) return false;
    auto left = until - Clock::now();
    if (give_up && left > std::chrono::milliseconds(100)) left = std::chrono::milliseconds(100);
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, PollMillis(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n == 0 && Clock::now() >= until) return false;
  }
}

// The library's routing exposed, so that our own accept loop hands it each
// request.
class Router : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // The library streams a body only while it believes its own listening
  // socket open; it never touches the socket otherwise.
  void SetListening(int fd) { svr_sock_ = fd; }
};

// Bytes read off a connection and not yet taken. The library reads a
// request's lines a byte at a time: unbuffered, each byte would cost a poll
// and a recv. Kept by the connection, not by one request's stream, so that
// bytes of the next request read with this one's are not lost.
struct ReadAhead {
  static constexpr size_t kSize = 16 << 10;
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kSize);
  size_t at = 0, end = 0;
  bool empty() const { return at == end; }
};

// One connection's socket as the library reads and writes it. Until the
// headers are in, every read honours the request's header deadline.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(int fd, Clock::time_point header_deadline, ReadAhead& ahead)
      : fd_(fd), deadline_(header_deadline), ahead_(ahead) {}

  // `answer_has_body`: the answer to this request may carry a body (it is
  // not to a HEAD).
  void HeadersRead(bool answer_has_body) {
    deadline_.reset();
    may_hold_ = answer_has_body;
  }

  // Sends a held header block that no body followed; false when the
  // connection failed.
  bool Flush() {
    while (!held_.empty()) {
      if (!is_writable()) return false;
      ssize_t n = sendSome(held_.data(), held_.size());
      if (n <= 0) return false;
      held_.erase(0, static_cast<size_t>(n));
    }
    return true;
  }

  bool is_readable() const override {
    if (!ahead_.empty()) return true;
    if (!deadline_) return WaitFor(fd_, POLLIN, kIoTimeout);
    auto left = *deadline_ - Clock::now();
    return left > Clock::duration::zero() && WaitFor(fd_, POLLIN, left);
  }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, kIoTimeout) && alive(); }

  ssize_t read(char* ptr, size_t size) override {
    if (!Flush()) return -1;
    if (ahead_.empty()) {
      if (!is_readable()) return -1;
      // A large read (a body) goes straight to the caller.
      if (size >= ReadAhead::kSize) return recvSome(ptr, size);
      ssize_t n = recvSome(ahead_.buf.get(), ReadAhead::kSize);
      if (n <= 0) return n;
      ahead_.at = 0;
      ahead_.end = static_cast<size_t>(n);
    }
    size_t k = std::min(size, ahead_.end - ahead_.at);
    std::copy_n(ahead_.buf.get() + ahead_.at, k, ptr);
    ahead_.at += k;
    return static_cast<ssize_t>(k);
  }
  // The library writes an answer's header block and its body apart. A block
  // announcing a body is held and leaves in one send with the body's first
  // bytes: one segment, and one wake-up of the client, for a small answer.
  ssize_t write(const char* ptr, size_t size) override {
    if (may_hold_) {
      may_hold_ = false;
      if (AnnouncesBody(std::string_view(ptr, size))) {
        held_.assign(ptr, size);
        return static_cast<ssize_t>(size);
      }
    }
    if (!is_writable()) return -1;
    if (held_.empty()) return sendSome(ptr, size);
    iovec iov[2] = {{held_.data(), held_.size()}, {const_cast<char*>(ptr), size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n;
    do {
      n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return n;
    const auto sent = static_cast<size_t>(n);
    if (sent < held_.size()) {
      held_.erase(0, sent);
      return 0;  // the library writes the body again; the rest of the block goes first
    }
    const size_t body = sent - held_.size();
    held_.clear();
    return static_cast<ssize_t>(body);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  // A response's header block ("HTTP/1.1 200 OK\r\n...\r\n\r\n") with a
  // Content-Length other than 0: the library writes that many bytes next.
  static bool AnnouncesBody(std::string_view w) {
    if (!w.starts_with("HTTP/1.") || !w.ends_with("\r\n\r\n") || w.size() > 16 << 10) {
      return false;
    }
    constexpr std::string_view kLength = "\r\nContent-Length: ";
    size_t at = w.find(kLength);
    if (at == std::string_view::npos) return false;
    at += kLength.size();
    return at < w.size() && w[at] >= '1' && w[at] <= '9';
  }

  ssize_t sendSome(const char* ptr, size_t size) {
    for (;;) {
      ssize_t n = send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  ssize_t recvSome(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Whether the peer is still there: nothing to read, or data that is not
  // the end of the stream.
  bool alive() const {
    if (!ahead_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, 0);
    if (n == 0) return true;
    if (n < 0) return false;
    char c;
    return recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  void Address(int (*fn)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fn(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }

  int fd_;
  std::optional<Clock::time_point> deadline_;
  ReadAhead& ahead_;
  bool may_hold_ = false;  // the next write may be a header block to hold
  std::string held_;       // a header block waiting for its body
};

// A request read from memory; the answer is dropped.
class MemoryStream : public httplib::Stream {
 public:
  explicit MemoryStream(std::string in) : in_(std::move(in)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, in_.size() - at_);
    std::copy_n(in_.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return 0; }

 private:
  std::string in_;
  size_t at_ = 0;
};

}  // namespace

struct LoopbackServer::Impl {
  explicit Impl(ServerOptions o) : options(o) {
    if (options.max_connections < 1) options.max_connections = 1;
    if (options.requests_per_connection < 1) options.requests_per_connection = 1;
  }

  void AcceptLoop();
  void Serve(int fd);

  ServerOptions options;
  Router router;
  base::Context ctx = base::Context::Background().WithCancel();
  int listen_fd = -1;
  int wake_fd = -1;
  int port = 0;
  base::Task acceptor;
  std::unique_ptr<base::TaskGroup> workers;

  std::mutex mu;
  std::condition_variable cv;  // a connection ended, or stopping
  std::set<int> conns;         // open connections; only their worker closes them
  bool stopping = false;
  // At the cap: idle kept-alive connections close to make room.
  std::atomic<bool> crowded{false};
};

void LoopbackServer::Impl::AcceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(mu);
      auto room = [&] { return static_cast<int>(conns.size()) < options.max_connections; };
      if (!room()) crowded = true;
      cv.wait(lock, [&] { return stopping || room(); });
      crowded = false;
      if (stopping) return;
    }
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;  // EINTR, ECONNABORTED, a connection reset before it was taken
    }
    int yes = 1;
    // Headers and body go out as separate writes; without this the body
    // waits for the client's delayed acknowledgement (some 40 ms).
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      std::lock_guard lock(mu);
      if (stopping) {
        close(fd);
        return;
      }
      conns.insert(fd);
    }
    workers->Go([this, fd](const base::Context&) { Serve(fd); });
  }
}

void LoopbackServer::Impl::Serve(int fd) {
  ReadAhead ahead;
  const int most = options.requests_per_connection;
  for (int n = 0; n < most; n++) {
    // The first request's headers are due within the header time-out of the
    // connection's start; later ones within it of their first byte.
    const auto start = Clock::now();
    bool next = !ahead.empty() || (n == 0 ? WaitFor(fd, POLLIN, options.header_timeout)
                                          : WaitFor(fd, POLLIN, kKeepAlive, &crowded));
    if (!next) break;
    ConnStream stream(fd, (n == 0 ? start : Clock::now()) + options.header_timeout, ahead);
    bool closed = false;
    bool last = n + 1 == most;
    bool ok = router.process_request(stream, last, closed, [&](httplib::Request& req) {
      stream.HeadersRead(req.method != "HEAD");
    });
    if (!stream.Flush() || !ok || closed || last) break;
  }
  {
    std::lock_guard lock(mu);
    conns.erase(fd);
  }
  cv.notify_all();
  close(fd);
}

LoopbackServer::LoopbackServer(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

LoopbackServer::~LoopbackServer() { Stop(); }

httplib::Server& LoopbackServer::routes() { return impl_->router; }

const base::Context& LoopbackServer::context() const { return impl_->ctx; }

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

base::Error LoopbackServer::Start(int port) {
  Impl& s = *impl_;
  if (s.acceptor.Running()) return base::Error::New("server already started");
  std::string subject = base::Sprintf("listen on 127.0.0.1:%d", port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error::FromErrno(subject, errno);
  // Not SO_REUSEPORT: that would let a second listener bind a port already
  // in use and share its connections.
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = port < 0 || port > 65535 ? EINVAL : errno;
    close(fd);
    return base::Error::FromErrno(subject, err);
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int err = errno;
    close(fd);
    return base::Error::FromErrno(subject, err);
  }
  s.listen_fd = fd;
  s.wake_fd = wake;
  s.router.SetListening(fd);
  s.port = ntohs(addr.sin_port);
  {
    std::lock_guard lock(s.mu);
    s.stopping = false;
  }
  if (s.ctx.Done()) s.ctx = base::Context::Background().WithCancel();
  s.workers = std::make_unique<base::TaskGroup>(s.ctx);
  // The library sets up its function-local tables on its first request. Do
  // that here, before any worker exists, with a request no route can take:
  // thread sanitizers cannot see the guard of a static in an uninstrumented
  // library and would report the workers' first requests as racing.
  {
    bool closed = false;
    MemoryStream warm("NOTAMETHOD / HTTP/1.1\r\nHost: x\r\n\r\n");
    s.router.process_request(warm, true, closed, nullptr);
  }
  s.acceptor = base::Task([&s] { s.AcceptLoop(); });
  return {};
}

void LoopbackServer::Stop() {
  Impl& s = *impl_;
  if (!s.acceptor.Running()) return;
  {
    // Cut first, then end the context: a handler that returns because the
    // context ended finds its connection gone and answers nobody.
    std::lock_guard lock(s.mu);
    s.stopping = true;
    for (int fd : s.conns) shutdown(fd, SHUT_RDWR);
  }
  s.ctx.Cancel();
  s.cv.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(s.wake_fd, &one, sizeof one);
  s.acceptor.Join();
  s.router.SetListening(INVALID_SOCKET);  // ends streamed bodies
  s.workers->Wait();
  s.workers.reset();
  close(s.listen_fd);
  close(s.wake_fd);
  s.listen_fd = s.wake_fd = -1;
}

}  // namespace web
