// The HTTP client: libcurl with one connection pool for the whole process.
//
// No overall time-out: the caller's context bounds every call and cancelling
// it aborts the transfer at once, also in the middle of a body. Redirects are
// never followed (a 3xx is an answer). TLS checks against the system's trust
// store. Headers are never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace web {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of a header by name, without regard to case; empty when absent.
std::string HeaderValue(const Headers& headers, std::string_view name);

// A request body: none, bytes in memory, or a stream of a known length
// (length < 0: sent chunked).
// The cause of a transfer that failed for the network: the connection or
// the name lookup of the host (found with Is in an error's causes).
extern const base::Error ErrNetwork;

struct Body {
  enum class Kind { kNone, kBytes, kStream };
  Kind kind = Kind::kNone;
  std::string bytes;
  std::shared_ptr<base::Reader> stream;
  int64_t length = -1;

  static Body None() { return {}; }
  static Body Bytes(std::string data) { return {Kind::kBytes, std::move(data), nullptr, 0}; }
  static Body Stream(std::shared_ptr<base::Reader> r, int64_t length) {
    return {Kind::kStream, {}, std::move(r), length};
  }
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  Body body;
  // When set, a transfer that receives no byte for this long while the
  // caller waits for one fails ("stalled"); a caller slow to read is not
  // counted. Zero: only the context bounds it.
  base::Duration stall_timeout = base::Duration::zero();
};

// An answer whose body the caller reads (it is streamed) and closes. Reads
// honour the context given to Do: once it ends, Read fails with its error.
// Not for use by two threads at once.
class Response : public base::Reader {
 public:
  ~Response() override;
  int status() const { return status_; }
  // The status line's reason phrase as the server sent it ("I'm a teapot");
  // empty when it sent none (HTTP/2 has none).
  const std::string& reason() const { return reason_; }
  // "404 Not Found": the code and the reason as sent, else the usual one.
  const Headers& headers() const { return headers_; }
  std::string Header(std::string_view name) const { return HeaderValue(headers_, name); }
  base::Result<size_t> Read(char* buf, size_t n) override;
  // Reads the rest of the body; more than `limit` bytes is an error.
  base::Result<std::string> ReadAll(size_t limit);
  // Ends the transfer; the rest of the body is dropped.
  void Close();

  struct Impl;

 private:
  friend class Client;
  Response() = default;
  int status_ = 0;
  std::string reason_;
  Headers headers_;
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  // The process's one client.
  static Client& Shared();
  // Sends the request and returns once the answer's status and headers have
  // arrived. Transport failures (and the context ending) are errors; any
  // HTTP status is an answer. A request passed as an rvalue gives its body
  // to the transfer; an lvalue's is copied.
  base::Result<std::unique_ptr<Response>> Do(const base::Context& ctx, Request req);

 private:
  Client();
  struct Pool;
  friend struct Response::Impl;
  std::shared_ptr<Pool> pool_;
};

// "404 Not Found": the answer's status line as the server sent it, with the
// usual reason phrase when it sent none.
std::string StatusLine(const Response& r);
// The usual reason phrase of a status ("Not Found" for 404); empty when
// the code is not a common one.
std::string_view StatusText(int status);

// Form encoding with keys sorted and space as "+" ("a=1&b=x+y").
std::string FormEncode(std::vector<std::pair<std::string, std::string>> values);
// Query escaping (space as "+") and path-segment escaping (space as "%20").
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

}  // namespace web
