// A loopback HTTP server (cpp-httplib) on 127.0.0.1 with an ephemeral port,
// serving on a task of its own: for the program's own listener and for the
// fakes of outside services in tests.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace web {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();  // stops and joins
  // Routes are added here before Start.
  httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1 (port 0: any free port) and starts serving.
  base::Error Start(int port = 0);
  void Stop();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>"

 private:
  std::unique_ptr<httplib::Server> server_;
  base::Task task_;
  int port_ = 0;
};

}  // namespace web
