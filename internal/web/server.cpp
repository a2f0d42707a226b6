#include "web/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <string>

namespace web {
namespace {

// Shuts down every connection this process accepted on 127.0.0.1:port.
//
// The server waits on an idle keep-alive connection until the client speaks
// or its keep-alive time passes, and our own client pools connections, so
// stopping would otherwise take seconds. The server does not hand out its
// sockets; they are found by their local address instead, which only this
// listener's connections have while it is open.
void ShutdownConnections(int port) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    if (len != sizeof local || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) != port || ntohl(local.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;  // the listener
    shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
  // The library's default, SO_REUSEPORT, would let a second listener bind a
  // port already in use and share its connections.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Headers and body go out as separate writes; without this the body waits
  // for the client's delayed acknowledgement (some 40 ms).
  server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { Stop(); }

base::Error LoopbackServer::Start(int port) {
  if (task_.Running()) return base::Error::New("server already started");
  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                        : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::string subject = base::Sprintf("listen on 127.0.0.1:%d", port);
    if (errno != 0) return base::Error::FromErrno(subject, errno);
    return base::Error::New(subject + ": cannot bind");
  }
  port_ = bound;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  task_ = base::Task([server = server_.get(), ended] {
    server->listen_after_bind();
    ended->store(true);
  });
  // Stop only reaches a server that is running, so wait for the loop to
  // begin (the socket already takes connections).
  while (!server_->is_running() && !ended->load())
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  return {};
}

void LoopbackServer::Stop() {
  if (!task_.Running()) return;
  // Connections first, while the listener still holds the port: then every
  // socket on it is one of ours.
  ShutdownConnections(port_);
  server_->stop();
  task_.Join();
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace web
