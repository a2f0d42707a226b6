// A loopback HTTP server on 127.0.0.1: cpp-httplib's routing over our own
// accept loop, for the program's own listener and for the fakes of outside
// services in tests.
//
// Every connection is served on a task of its own, up to a cap; a client must
// send a request's headers within the header time-out or is cut off, so slow
// clients and requests held open by their handler (a long poll) cannot starve
// the other routes. Stop cuts off every open connection, held requests too.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace web {

struct ServerOptions {
  // From the first byte of a request (or the connection's start) to the end
  // of its headers.
  base::Duration header_timeout = std::chrono::seconds(5);
  // Connections served at once; more wait in the socket's backlog.
  int max_connections = 64;
  // Requests served on one kept-alive connection before the server closes
  // it (at least 1).
  int requests_per_connection = 100;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(ServerOptions options = {});
  ~LoopbackServer();  // stops and joins
  // Routes are added here before Start.
  httplib::Server& routes();
  // Binds 127.0.0.1 (port 0: any free port) and starts serving.
  base::Error Start(int port = 0);
  // Cuts off every connection (a held request gets no answer), ends
  // context() and waits for every handler to return.
  void Stop();
  // Ends when Stop begins: a handler that holds a request waits on it.
  const base::Context& context() const;
  int port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
