// The HTTP client's cost per request: many small requests against a store
// on loopback, as a save or fetch of a world of small files makes them
// (2 KiB PUTs with a short JSON answer, then GETs of a 3 KiB blob), from 4
// threads at once, beside the curl tool making the same requests with 4 in
// parallel.
// The store runs in a process of its own, so only the client's time and CPU
// are counted.
//
//   build/release/bench/http_bench
//   HTTP_BENCH_REQUESTS=4000 build/release/bench/http_bench   # a quick run
//
// The curl tool's URL list goes under $TMPDIR (default /tmp) and is deleted
// at the end.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "serve.h"
#include "timing.h"
#include "web/http.h"
#include "web/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 4;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "http_bench: %s\n", what.c_str());
  std::exit(1);
}

// The store: answers PUT /b/<n> with a short JSON text, GET /g/<n> with 3 KiB.
bench::ServerProcess startStore() {
  return bench::StartServer("http_bench", [](const bench::Ready& ready) {
    web::LoopbackServer server;
    server.routes().Put(R"(/b/\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("{\"size\":" + std::to_string(req.body.size()) + "}", "application/json");
    });
    const std::string blob(3000, 'x');
    server.routes().Get(R"(/g/\d+)", [&blob](const httplib::Request&, httplib::Response& res) {
      res.set_content(blob, "application/octet-stream");
    });
    if (base::Error err = server.Start(); !err.ok()) die("store: " + err.text());
    ready(server.url());
  });
}

int ours(const std::string& url, int requests) {
  const std::string body(2048, 'a');
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      base::Context ctx = base::Context::Background();
      for (int i = t; i < requests && !failed; i += kThreads) {
        web::Request req;
        if (i < requests / 2) {
          req.method = "PUT";
          req.url = url + "/b/" + std::to_string(i);
          req.headers = {{"Content-Type", "application/octet-stream"}};
          req.body = web::Body::Bytes(body);
        } else {
          req.url = url + "/g/" + std::to_string(i);
        }
        auto resp = web::Client::Shared().Do(ctx, req);
        if (!resp || (*resp)->status() != 200 || !(*resp)->ReadAll(1 << 20)) failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed ? 1 : 0;
}

}  // namespace

int main() {
  int requests = 40000;
  if (const char* s = std::getenv("HTTP_BENCH_REQUESTS"); s && *s) requests = std::atoi(s);
  if (requests < kThreads) die("HTTP_BENCH_REQUESTS must be at least 4");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string top = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/http_bench.XXXXXX";
  if (!::mkdtemp(top.data())) die("mkdtemp");

  bench::ServerProcess store = startStore();
  const std::string url = store.url;

  // The same requests for the curl tool: one config entry each, the uploads
  // first (curl pairs its n-th upload file with its n-th URL).
  const std::string body = top + "/body";
  const std::string config = top + "/requests";
  if (base::Error err = base::WriteFileStraight(body, std::string(2048, 'a')); !err.ok())
    die(err.text());
  std::string list;
  for (int i = 0; i < requests; i++) {
    if (i < requests / 2) {
      list += "url = \"" + url + "/b/" + std::to_string(i) + "\"\nupload-file = \"" + body + "\"\n";
    } else {
      list += "url = \"" + url + "/g/" + std::to_string(i) + "\"\n";
    }
    list += "output = \"/dev/null\"\n";
  }
  if (base::Error err = base::WriteFileStraight(config, list); !err.ok()) die(err.text());
  const std::string cmd = "curl -s -f -Z --parallel-max " + std::to_string(kThreads) + " -K '" +
                          config + "' 2>/dev/null";

  std::printf("%d requests (2 KiB PUTs, then 3 KiB GETs), %d at a time, store at %s\n", requests,
              kThreads, url.c_str());
  bench::ChildRun we = bench::InChild("http_bench", [&] { return ours(url, requests); });
  bench::ChildRun tool = bench::InChild("http_bench", [&] {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  auto per = [requests](double secs) { return secs / requests * 1e6; };
  std::printf("  ours  %7.3f s, %6.1f us/request, CPU %6.1f us/request\n", we.secs, per(we.secs),
              per(we.cpu_secs));
  std::printf("  curl  %7.3f s, %6.1f us/request, CPU %6.1f us/request\n", tool.secs,
              per(tool.secs), per(tool.cpu_secs));
  std::printf("  ratio %.2f (time), %.2f (CPU)\n", we.secs / tool.secs,
              we.cpu_secs / tool.cpu_secs);

  store.Stop();
  if (base::Error err = base::RemoveAll(top); !err.ok())
    std::fprintf(stderr, "http_bench: cleaning up: %s\n", err.text().c_str());
  return 0;
}
