// Saving and fetching a generated world against the fake world store on
// loopback, beside the outside tools that do the same kind of job on the
// same folder:
//
//   first Save            vs  tar -cf - world | zstd -1 -T4 > /dev/null,  restic backup (fresh
//   repository) Save after 1% change  vs  rsync --no-whole-file --stats (literal data), a second
//   restic backup Save without change   vs  find -printf (the stat walk) full Fetch            vs
//   zstd -dc world.tar.zst | sha256sum incremental Fetch     vs  restic restore of the new snapshot
//
// The world has 2,000 region files of 0.1 to 8 MiB (region-like blocks from
// the testkit generator: deflated chunks, patterned sections, zero padding)
// and 20,000 small files, about 1 GiB in all. SAVE_BENCH_SCALE shrinks it
// (0.05 gives about 50 MiB). Every measured step runs in a process of its
// own so that its peak resident memory can be shown beside its time; the
// store on loopback runs in another process, so its memory is not counted.
//
//   SAVE_BENCH_SCALE=0.05 build/release/bench/save_bench
//
// Data goes under $TMPDIR (default /tmp) and is deleted at the end.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "codec/hash.h"
#include "codec/zstd.h"
#include "deltapack/pack.h"
#include "serve.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/world_tree.h"
#include "web/server.h"
#include "worldstore/client.h"
#include "worldsync/fetch.h"
#include "worldsync/save.h"

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::map<std::string, std::string>;

constexpr int64_t kMiB = int64_t{1} << 20;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "save_bench: %s\n", what.c_str());
  std::exit(1);
}

// One measured step: wall time, the peak resident memory of the largest
// process it ran, and what it printed.
struct Run {
  double secs = 0;
  double cpu_secs = 0;  // user and system, of the process and its waited-for children
  long peak_kib = 0;
  std::string out;
};

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = base::ReadSome(fd, buf, sizeof buf, "pipe");
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Forks; the child runs body with its standard output on a pipe and exits
// with what body returns. The peak memory is the child's (and that of its
// own children, which wait4 folds in).
Run inChild(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  std::fflush(stdout);
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    int rc = body();
    std::fflush(stdout);
    ::_exit(rc);
  }
  ::close(fds[1]);
  Run r;
  r.out = readAll(fds[0]);
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) < 0) die("wait4");
  r.secs = std::chrono::duration<double>(Clock::now() - start).count();
  r.peak_kib = ru.ru_maxrss;
  r.cpu_secs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("step failed: " + r.out);
  return r;
}

Run shell(const std::string& cmd) {
  return inChild([&] {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

std::string shq(const std::string& s) { return "'" + s + "'"; }

Fields parseFields(const std::string& text) {
  Fields out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (auto eq = word.find('='); eq != std::string::npos)
      out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

int64_t num(const Fields& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? 0 : std::stoll(it->second);
}

// rsync's "Literal data: 1,234 bytes".
int64_t literalData(const std::string& stats) {
  auto at = stats.find("Literal data: ");
  if (at == std::string::npos) die("no literal data in rsync's output: " + stats);
  std::string digits;
  for (size_t i = at + 14;
       i < stats.size() && (std::isdigit(static_cast<unsigned char>(stats[i])) || stats[i] == ',');
       i++) {
    if (stats[i] != ',') digits += stats[i];
  }
  return std::stoll(digits);
}

// --- The store, in a process of its own ---

// A lean world store for the measurements. The testkit fake records every
// request and serves them one at a time under one mutex, which is right for
// tests but would measure the fake: this one decodes and checks uploads
// concurrently and keeps zstd uploads as they came, to serve them again as
// a store that keeps compressed blobs would. SAVE_BENCH_STORE=testkit uses
// the testkit fake instead.
class BenchStore {
 public:
  void Add(web::LoopbackServer& server) {
    auto& r = server.routes();
    // As a store in front of many clients would: connections stay open, and
    // small answers are not held back waiting for an acknowledgement.
    r.set_tcp_nodelay(true);
    r.set_keep_alive_max_count(1 << 20);
    r.Post(R"(/v1/folders/([A-Za-z0-9_-]+)/missing)",
           [this](const httplib::Request& req, httplib::Response& res) {
             auto ask = base::ParseJson(req.body);
             if (!ask) return fail(res, 400, "bad_body");
             base::Json missing = base::Json::array();
             std::lock_guard lock(mu_);
             for (const std::string& h : base::GetStrings(*ask, "sha256")) {
               if (!blobs_.contains(h)) missing.push_back(h);
             }
             reply(res, 200, {{"missing", missing}});
           });
    r.Put(R"(/v1/blobs/([0-9a-f]{64}))", [this](const httplib::Request& req,
                                                httplib::Response& res) {
      const std::string sha = req.matches[1];
      const std::string kind = req.get_header_value("X-Gravelin-Body");
      const int64_t size = std::stoll(req.get_header_value("X-Gravelin-Size"));
      auto blob = std::make_shared<Blob>();
      if (kind == "zstd") {
        auto plain = codec::ZstdDecompress(req.body, size_t{1} << 30);
        if (!plain) return fail(res, 422, "bad_body");
        blob->plain = std::move(*plain);
        blob->zstd = req.body;
      } else if (kind == "pack") {
        auto base = find(req.get_param_value("base"));
        if (!base) return fail(res, 422, "no_base");
        base::StringWriter out;
        deltapack::StringReaderAt at(base->plain);
        base::StringReader in{req.body};
        if (!deltapack::DecodePack(out, at, static_cast<int64_t>(base->plain.size()), in, size)) {
          return fail(res, 422, "bad_pack");
        }
        blob->plain = std::move(out.out);
      } else {
        blob->plain = req.body;
      }
      if (static_cast<int64_t>(blob->plain.size()) != size ||
          codec::Sha256Hex(blob->plain) != sha) {
        return fail(res, 422, "mismatch");
      }
      std::lock_guard lock(mu_);
      blobs_[sha] = std::move(blob);
      reply(res, 200, base::Json::object());
    });
    r.Get(R"(/v1/blobs/([0-9a-f]{64}))",
          [this](const httplib::Request& req, httplib::Response& res) {
            auto blob = find(req.matches[1]);
            if (!blob) return fail(res, 404, "not_found");
            if (auto have = find(req.get_param_value("have"))) {
              base::StringReader old{have->plain};
              auto sums = deltapack::SumReader(old);
              base::StringReader file{blob->plain};
              base::StringWriter pack;
              int64_t size = static_cast<int64_t>(blob->plain.size());
              if (sums && deltapack::EncodePack(pack, sums->Blocks, file, size, size * 3 / 4)) {
                res.set_header("X-Gravelin-Body", "pack");
                res.set_content(pack.out, "application/octet-stream");
                return;
              }
            }
            bool zstd = req.get_header_value("X-Gravelin-Accept").find("zstd") != std::string::npos;
            res.set_header("X-Gravelin-Body", zstd && !blob->zstd.empty() ? "zstd" : "full");
            res.set_content(zstd && !blob->zstd.empty() ? blob->zstd : blob->plain,
                            "application/octet-stream");
          });
    r.Post(R"(/v1/folders/([A-Za-z0-9_-]+)/versions)",
           [this](const httplib::Request& req, httplib::Response& res) {
             auto manifest = base::ParseJson(req.body);
             if (!manifest || !manifest->is_object()) return fail(res, 400, "bad_body");
             const int64_t base = std::stoll(req.get_param_value("base"));
             std::lock_guard lock(mu_);
             base::Json missing = base::Json::array();
             for (const base::Json& f : manifest->value("files", base::Json::array())) {
               if (!blobs_.contains(f.value("sha256", "")))
                 missing.push_back(f.value("sha256", ""));
             }
             if (!missing.empty())
               return reply(res, 409, {{"error", "missing"}, {"missing", missing}});
             const int64_t head = static_cast<int64_t>(versions_.size());
             base::Json answer = {{"world", req.matches[1]}, {"isHead", true}, {"state", "ok"}};
             if (base == head && head > 0 && versions_.back() == *manifest) {
               answer.update({{"version", head}, {"head", head}, {"duplicate", true}});
             } else {
               versions_.push_back(std::move(*manifest));
               answer.update({{"version", head + 1}, {"head", head + 1}});
             }
             reply(res, 200, answer);
           });
    r.Get(R"(/v1/folders/([A-Za-z0-9_-]+)/versions/(head|[0-9]+))", [this](
                                                                        const httplib::Request& req,
                                                                        httplib::Response& res) {
      std::lock_guard lock(mu_);
      int64_t n = req.matches[2] == "head" ? static_cast<int64_t>(versions_.size())
                                           : std::stoll(req.matches[2]);
      if (n < 1 || n > static_cast<int64_t>(versions_.size())) return fail(res, 404, "no_version");
      reply(res, 200,
            {{"version", n}, {"state", "ok"}, {"manifest", versions_[static_cast<size_t>(n - 1)]}});
    });
  }

 private:
  struct Blob {
    std::string plain;
    std::string zstd;  // as uploaded; empty when it came otherwise
  };

  std::shared_ptr<const Blob> find(const std::string& sha) {
    std::lock_guard lock(mu_);
    auto it = blobs_.find(sha);
    return it == blobs_.end() ? nullptr : it->second;
  }
  static void reply(httplib::Response& res, int status, const base::Json& body) {
    res.status = status;
    res.set_content(base::DumpJson(body, base::JsonStyle::kCompact), "application/json");
  }
  static void fail(httplib::Response& res, int status, const char* code) {
    reply(res, status, {{"error", code}});
  }

  std::mutex mu_;  // held only to look up and store
  std::unordered_map<std::string, std::shared_ptr<const Blob>> blobs_;
  std::vector<base::Json> versions_;  // manifests; version n at n - 1
};

// The testkit fake with our codec on its side: uploaded packs are applied,
// and a download naming a blob the folder has gets a pack against it.
void serveTestkitStore(const bench::Ready& ready) {
  testkit::FakeStore store;
  testkit::FakeVersions versions(store);
  testkit::UsePackCodec(store, {.only_when_smaller = true});
  store.With([](testkit::FakeStore::State& s) { s.serve_zstd = true; });
  if (base::Error err = store.Start(); !err.ok()) die("fake store: " + err.text());
  ready(store.url());
}

void serveBenchStore(const bench::Ready& ready) {
  BenchStore store;
  web::LoopbackServer server;
  store.Add(server);
  if (base::Error err = server.Start(); !err.ok()) die("bench store: " + err.text());
  ready(server.url());
}

bench::ServerProcess startStore(bool testkit_store) {
  return bench::StartServer("save_bench", [&](const bench::Ready& ready) {
    if (testkit_store) {
      serveTestkitStore(ready);
    } else {
      serveBenchStore(ready);
    }
  });
}

// --- The world ---

struct World {
  testkit::WorldTree tree;
  std::vector<std::string> regions;
};

World makeWorld(const std::string& root, double scale) {
  const int regions = std::max(20, static_cast<int>(std::lround(2000 * scale)));
  const int small = std::max(8, static_cast<int>(std::lround(20000 * scale)));
  const int64_t target = static_cast<int64_t>(1024 * kMiB * scale);

  testkit::WorldTreeOptions opt;
  opt.regions = 0;
  opt.small_files = small;
  opt.small_size = 2048;
  opt.oddities = false;
  opt.seed = 7;
  auto made = testkit::WorldTree::Make(root, opt);
  if (!made) die(made.error().text());
  World w{std::move(*made), {}};

  // Sizes between 0.1 and 8 MiB, most of them small, as in a played world,
  // scaled so that the world reaches its size.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> weight(static_cast<size_t>(regions));
  double sum = 0;
  for (double& x : weight) {
    double v = u(rng);
    x = std::pow(80.0, v * v * v);
    sum += x;
  }
  const int64_t budget = std::max<int64_t>(target - w.tree.totalBytes(), regions * kMiB / 10);
  static const char* kDims[] = {"region", "DIM-1/region", "DIM1/region"};
  std::string data;
  for (int i = 0; i < regions; i++) {
    int64_t size =
        static_cast<int64_t>(static_cast<double>(budget) * weight[static_cast<size_t>(i)] / sum);
    size = std::clamp<int64_t>(size, kMiB / 10, 8 * kMiB);
    int64_t blocks = (size + 4095) / 4096;
    data.clear();
    for (int64_t b = 0; b < blocks; b++) data += testkit::WorldTree::RegionBlock(rng);
    int q = i / 3;
    std::string rel = std::string(kDims[i % 3]) + "/r." + std::to_string(q % 32 - 16) + "." +
                      std::to_string(q / 32 - 8) + ".mca";
    if (base::Error err = w.tree.Write(rel, data); !err.ok()) die(err.text());
    w.regions.push_back(rel);
  }
  return w;
}

// --- Our side, each in a child ---

worldsync::Client clientFor(const std::string& url, const std::string& state_dir) {
  worldsync::Client c;
  c.Server = url;
  c.Token = "bench";
  c.PC = "bench-pc";
  c.StateDir = state_dir;
  return c;
}

Run save(const std::string& url, const std::string& state_dir, const std::string& dir) {
  return inChild([&] {
    worldsync::SaveResult r;
    base::Error err = worldsync::Save(base::Context::Background(), clientFor(url, state_dir),
                                      "bench", dir, {}, &r);
    if (!err.ok()) {
      std::printf("save: %s\n", err.text().c_str());
      return 1;
    }
    std::printf(
        "version=%lld files=%d size=%lld read=%d sent=%d sentWhole=%lld sentBytes=%lld packed=%d "
        "readMs=%lld "
        "sendMs=%lld totalMs=%lld\n",
        static_cast<long long>(r.Push.Version), r.Files, static_cast<long long>(r.Size), r.Read,
        r.Sent, static_cast<long long>(r.SentWhole), static_cast<long long>(r.SentBytes), r.Packed,
        static_cast<long long>(r.ReadMs), static_cast<long long>(r.SendMs),
        static_cast<long long>(r.TotalMs));
    return 0;
  });
}

Run fetch(const std::string& url, const std::string& state_dir, const std::string& dir) {
  return inChild([&] {
    worldsync::FetchResult r;
    base::Error err = worldsync::Fetch(base::Context::Background(), clientFor(url, state_dir),
                                       "bench", dir, {}, &r);
    if (!err.ok()) {
      std::printf("fetch: %s\n", err.text().c_str());
      return 1;
    }
    std::printf("version=%lld files=%d got=%d gotBytes=%lld packed=%d kept=%d totalMs=%lld\n",
                static_cast<long long>(r.Version), r.Files, r.Got,
                static_cast<long long>(r.GotBytes), r.Packed, r.Kept,
                static_cast<long long>(r.TotalMs));
    return 0;
  });
}

// Best of n runs (for the quick steps, whose single times are noisy).
Run best(int n, const std::function<Run()>& fn) {
  Run b = fn();
  for (int i = 1; i < n; i++) {
    Run r = fn();
    if (r.secs < b.secs) b = r;
  }
  return b;
}

std::string mib(int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  return buf;
}

// SAVE_BENCH_VERBOSE: what our steps reported, as they reported it.
void detail(const Run& ours) {
  if (const char* v = std::getenv("SAVE_BENCH_VERBOSE"); v && *v) {
    std::printf("    cpu %.3f s; %s", ours.cpu_secs, ours.out.c_str());
  }
}

void line(const char* what, const Run& ours, const char* tool, const Run& theirs) {
  std::printf(
      "  %-22s ours %8.3f s (peak %6.1f MiB) | %-34s %8.3f s (peak %6.1f MiB) | ratio %.2f\n", what,
      ours.secs, ours.peak_kib / 1024.0, tool, theirs.secs, theirs.peak_kib / 1024.0,
      ours.secs / theirs.secs);
}

}  // namespace

int main() {
  double scale = 1;
  if (const char* s = std::getenv("SAVE_BENCH_SCALE"); s && *s) scale = std::atof(s);
  if (scale <= 0 || scale > 4) die("SAVE_BENCH_SCALE must be above 0 and at most 4");
  const char* tmpdir = std::getenv("TMPDIR");
  std::string top = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/save_bench.XXXXXX";
  if (!::mkdtemp(top.data())) die("mkdtemp");
  const std::string world = top + "/world";
  const std::string copy = top + "/rsync-copy";
  const std::string fetched = top + "/fetched";
  const std::string repo = top + "/restic";
  const std::string restored = top + "/restored";
  const std::string tarzst = top + "/world.tar.zst";
  const std::string restic =
      "RESTIC_PASSWORD=bench RESTIC_CACHE_DIR=" + shq(top + "/restic-cache") +
      " restic --quiet -r " + shq(repo) + " ";

  // The store first, while this process has no threads to fork with.
  const char* which = std::getenv("SAVE_BENCH_STORE");
  const bool testkit_store = which && std::string(which) == "testkit";
  bench::ServerProcess store = startStore(testkit_store);

  auto gen_start = Clock::now();
  World w = makeWorld(world, scale);
  const int64_t total = w.tree.totalBytes();
  std::printf("world: %zu files (%zu region files), %s, made in %.1f s; %s store at %s\n",
              w.tree.listedFiles().size(), w.regions.size(), mib(total).c_str(),
              std::chrono::duration<double>(Clock::now() - gen_start).count(),
              testkit_store ? "testkit" : "bench", store.url.c_str());
  struct rusage self {};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("  (each step runs in a child of this process, which holds %.1f MiB)\n\n",
              self.ru_maxrss / 1024.0);

  const std::string parent = shq(top);
  // Untimed preparations: the copy rsync updates later, the archive the
  // fetch is compared with, a fresh restic repository.
  shell("cp -a " + shq(world) + " " + shq(copy));
  shell("tar -C " + parent + " -cf - world | zstd -q -1 -T4 -o " + shq(tarzst));
  shell(restic + "init");

  std::printf("first save\n");
  Run tar = shell("tar -C " + parent + " -cf - world | zstd -q -1 -T4 > /dev/null");
  Run first = save(store.url, top + "/state-save", world);
  Run backup1 = shell(restic + "backup " + shq(world));
  Fields f1 = parseFields(first.out);
  detail(first);
  line("first Save", first, "tar | zstd -1 -T4", tar);
  line("", first, "restic backup (fresh repository)", backup1);
  std::printf("  sent %s over the wire for %s in %lld files\n\n", mib(num(f1, "sentBytes")).c_str(),
              mib(num(f1, "size")).c_str(), static_cast<long long>(num(f1, "files")));

  std::printf("full fetch into an empty folder\n");
  Run full = fetch(store.url, top + "/state-fetch", fetched);
  Run unzst = shell("zstd -q -dc " + shq(tarzst) + " | sha256sum > /dev/null");
  Fields ff = parseFields(full.out);
  detail(full);
  line("full Fetch", full, "zstd -dc | sha256sum", unzst);
  std::printf("  got %lld files, %s off the wire\n\n", static_cast<long long>(num(ff, "got")),
              mib(num(ff, "gotBytes")).c_str());

  // Play: 1% of the blocks of 20 region files rewritten.
  int64_t changed = 0;
  for (size_t i = 0; i < 20 && i < w.regions.size(); i++) {
    const std::string& rel = w.regions[i * w.regions.size() / 20];
    auto info = base::Stat(w.tree.path(rel));
    if (!info) die(info.error().text());
    int blocks = static_cast<int>((info->size + 4095) / 4096);
    int k = std::max(1, blocks / 100);
    if (base::Error err = w.tree.RewriteBlocks(rel, k); !err.ok()) die(err.text());
    changed += int64_t{k} * 4096;
  }

  std::printf("save after rewriting 1%% of the blocks of 20 region files (%s changed)\n",
              mib(changed).c_str());
  Run second = save(store.url, top + "/state-save", world);
  Run rsync = shell("rsync -a --no-whole-file --stats " + shq(world + "/") + " " + shq(copy + "/"));
  Run backup2 = shell(restic + "backup " + shq(world));
  Fields f2 = parseFields(second.out);
  const int64_t literal = literalData(rsync.out);
  detail(second);
  line("Save after change", second, "restic backup (second)", backup2);
  line("", second, "rsync --no-whole-file", rsync);
  std::printf(
      "  bytes sent: ours %lld (%d files, %d as packs) | rsync literal data %lld | ratio %.2f\n\n",
      static_cast<long long>(num(f2, "sentBytes")), static_cast<int>(num(f2, "sent")),
      static_cast<int>(num(f2, "packed")), static_cast<long long>(literal),
      static_cast<double>(num(f2, "sentBytes")) /
          static_cast<double>(std::max<int64_t>(literal, 1)));

  std::printf("save with nothing changed (best of 3)\n");
  Run still = best(3, [&] { return save(store.url, top + "/state-save", world); });
  Run find =
      best(3, [&] { return shell("find " + shq(world) + " -printf '%p %s %T@\\n' > /dev/null"); });
  detail(still);
  line("Save, no change", still, "find -printf", find);
  std::printf("  read %lld files, sent %lld\n\n",
              static_cast<long long>(num(parseFields(still.out), "read")),
              static_cast<long long>(num(parseFields(still.out), "sent")));

  std::printf("incremental fetch of the change\n");
  Run incr = fetch(store.url, top + "/state-fetch", fetched);
  Run restore = shell(restic + "restore latest --target " + shq(restored));
  Fields fi = parseFields(incr.out);
  detail(incr);
  line("incremental Fetch", incr, "restic restore (new snapshot)", restore);
  std::printf("  got %lld files (%lld as packs), %s off the wire; kept %lld\n",
              static_cast<long long>(num(fi, "got")), static_cast<long long>(num(fi, "packed")),
              mib(num(fi, "gotBytes")).c_str(), static_cast<long long>(num(fi, "kept")));

  store.Stop();
  if (base::Error err = base::RemoveAll(top); !err.ok())
    std::fprintf(stderr, "save_bench: cleaning up: %s\n", err.text().c_str());
  return 0;
}
