// The mod-set resolver and the mod sets of launcher instances beside the
// outside tools doing the same work on the same data:
//
//   readJar over 500 jars (0.2 to 5 MB, a third with 2 or 3 nested jars)
//                      vs  unzip -p of the same metadata entries, jar by jar
//                          (nested jars extracted to a temporary file first)
//                          and readJar's peak memory
//   Build over a catalogue (a 12-deep chain, eight extras and the always-added
//   one with a library each, five unlisted needs, five failing targets)
//                      vs  curl fetching the distinct addresses it asked for,
//                          one after another, in one process
//   For of an unchanged 300-mod instance  vs  find -printf '%s %T@'
//   the first For                          vs  sha1sum, sha256sum, sha512sum
//
// One run each (the best of three or five for the short ones). Its files go under
// $TMPDIR (default /tmp) and are deleted at the end.
//
//   build/release/bench/minipack_bench
//   MINIPACK_BENCH_JARS=100 build/release/bench/minipack_bench   # fewer jars
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "data.h"
#include "minipack/minipack_internal.h"
#include "testing/fake_home.h"
#include "testing/fake_modrinth.h"
#include "testing/jar_builder.h"
#include "testing/zip_builder.h"
#include "timing.h"
#include "web/http.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "minipack_bench: %s\n", what.c_str());
  std::exit(1);
}

// n sizes from lo to hi, spread evenly on a log scale.
std::vector<size_t> Sizes(int n, double lo, double hi) {
  std::vector<size_t> out;
  for (int i = 0; i < n; i++) {
    double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0;
    out.push_back(static_cast<size_t>(lo * std::pow(hi / lo, t)));
  }
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void Put(const std::string& path, std::string_view data) {
  if (!base::MakeDirs(base::DirName(path)).ok() || !base::WriteFileStraight(path, data).ok()) {
    die("write " + path);
  }
}

// --- readJar ---

void benchReadJar(const std::string& work, int n) {
  std::vector<size_t> sizes = Sizes(n, 200e3, 5e6);
  std::vector<std::string> paths;
  std::string script = "set -e\nT=" + Quoted(work + "/nested.jar") + "\n";
  size_t largest = 0;
  for (int i = 0; i < n; i++) {
    const std::string id = "mod" + std::to_string(i);
    std::string path = work + "/jars/" + id + ".jar";
    testkit::ZipBuilder z;
    z.Add("META-INF/MANIFEST.MF",
          "Manifest-Version: 1.0\r\nImplementation-Version: 1." + std::to_string(i) + "\r\n\r\n");
    const bool toml = i % 3 == 1;
    std::vector<std::string> entries = {"META-INF/MANIFEST.MF"};
    if (toml) {
      z.Add("META-INF/mods.toml", "modLoader=\"javafml\"\n[[mods]]\nmodId=\"" + id +
                                      "\"\nversion=\"${file.jarVersion}\"\n[[dependencies." + id +
                                      "]]\nmodId=\"neoforge\"\ntype=\"required\"\n");
      entries.push_back("META-INF/mods.toml");
    } else {
      base::Json meta = {{"id", id}, {"version", "1.0"}, {"depends", {{"fabricloader", "*"}}}};
      z.Add("fabric.mod.json", base::DumpJson(meta));
      entries.push_back("fabric.mod.json");
    }
    z.Add("classes.bin", bench::RandomBytes(sizes[i], static_cast<uint64_t>(i) + 1),
          testkit::ZipBuilder::Method::kStore);
    std::string line = "unzip -p " + Quoted(path);
    for (const auto& e : entries) line += " " + Quoted(e);
    script += line + " >/dev/null\n";
    if (i % 3 == 0) {
      for (int k = 0; k < 2 + i % 2; k++) {
        std::string nid = id + "n" + std::to_string(k);
        std::string nested =
            testkit::JarBuilder()
                .FabricModJson({{"id", nid}, {"version", "2.0"}})
                .Add("inner.bin", bench::RandomBytes(20000, static_cast<uint64_t>(i) * 7 + k))
                .Build();
        std::string name = "META-INF/jars/" + nid + ".jar";
        z.Add(name, nested, testkit::ZipBuilder::Method::kStore);
        script += "unzip -p " + Quoted(path) + " " + Quoted(name) + " >\"$T\"\n";
        script += "unzip -p \"$T\" fabric.mod.json >/dev/null\n";
      }
    }
    z.Write(path);
    largest = std::max(largest, static_cast<size_t>(base::Stat(path)->size));
    paths.push_back(path);
  }
  Put(work + "/unzip.sh", script);

  size_t provided = 0;
  bench::ChildRun ours = bench::InChild("readJar", [&] {
    for (const std::string& p : paths) {
      auto bytes = base::ReadFile(p, 64 << 20);
      if (!bytes) return 1;
      provided += minipack::readJar(std::move(*bytes)).Provides.size();
    }
    return provided > 0 ? 0 : 1;
  });
  double unzip = bench::TimeShell("minipack_bench", "sh " + Quoted(work + "/unzip.sh"));
  std::printf("readJar, %d jars: %.3f s, unzip -p: %.3f s, ratio %.2fx faster\n", n, ours.secs,
              unzip, unzip / ours.secs);
  bench::PrintRun("  readJar", ours);
  std::printf("  peak %.1f MiB; largest jar plus the budget %.1f MiB\n",
              static_cast<double>(ours.peak_kib) / 1024,
              static_cast<double>(largest + (256u << 20)) / (1 << 20));
}

// --- Build ---

std::string Fabric(const std::string& id, base::Json depends, uint64_t seed) {
  base::Json meta = {{"id", id}, {"version", "1.0"}};
  if (!depends.empty()) meta["depends"] = depends;
  return testkit::JarBuilder()
      .FabricModJson(meta)
      .Add("classes.bin", bench::RandomBytes(50000, seed))
      .Build();
}

void benchBuild(const std::string& work) {
  testkit::FakeModrinth fake;
  if (!fake.Start().ok()) die("fake modrinth");
  fake.SetFabricLoaders(
      "1.21.1", base::Json::array({{{"loader", {{"version", "0.16.9"}, {"stable", true}}}}}));
  uint64_t seed = 1000;
  int jars = 0;
  auto mod = [&](const std::string& slug, base::Json deps, std::vector<std::string> games,
                 base::Json jar_needs = base::Json::object()) {
    fake.AddMod(slug + "-id", slug);
    fake.AddModVersion({.id = slug + "-v",
                        .project = slug + "-id",
                        .games = std::move(games),
                        .deps = std::move(deps),
                        .jar = Fabric(slug, std::move(jar_needs), seed++)});
    jars++;
  };
  auto req = [](const std::string& slug) {
    return base::Json{{"project_id", slug + "-id"}, {"dependency_type", "required"}};
  };
  for (int i = 12; i >= 1; i--) {
    mod("c" + std::to_string(i),
        i == 12 ? base::Json::array() : base::Json::array({req("c" + std::to_string(i + 1))}),
        {"1.21.1"});
  }
  std::vector<std::string> extras;
  for (const auto& e : minipack::builtInExtras()) extras.push_back(e.Slug);
  extras.push_back("e4mc");
  for (const std::string& e : extras) {
    mod(e + "-lib", base::Json::array(), {"1.21.1"});
    mod(e, base::Json::array({req(e + "-lib")}), {"1.21.1"});
  }
  base::Json unlisted = {{"minecraft", "*"}};
  for (int i = 1; i <= 5; i++) {
    mod("u" + std::to_string(i), base::Json::array(), {"1.21.1"});
    unlisted["u" + std::to_string(i)] = "*";
  }
  // Five newer games the chain has no version for, then the one that works.
  mod("main", base::Json::array({req("c1")}),
      {"1.21.6", "1.21.5", "1.21.4", "1.21.3", "1.21.2", "1.21.1"}, unlisted);

  // The best of three, each with a fresh Builder; the fake's record is the
  // last one's.
  double ours = 1e30;
  size_t files = 0;
  for (int run = 0; run < 3; run++) {
    fake.ClearRequests();
    minipack::Builder b;
    b.API = fake.api();
    b.FabricMeta = fake.fabric_meta();
    b.UserAgent = "skerrow/0.1";
    b.Always = {{"e4mc", {}}};
    b.Fetch = [](const base::Context& ctx, const minipack::File& f) -> base::Result<std::string> {
      web::Request r;
      r.url = f.URL;
      ASSIGN_OR_RETURN(auto resp, web::Client::Shared().Do(ctx, r));
      if (resp->status() != 200) return base::Fail(base::Error::New(web::StatusLine(*resp)));
      return resp->ReadAll(64 << 20);
    };
    auto start = Clock::now();
    auto pack = b.Build(base::Context::Background(), "main", true);
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!pack) die("build: " + pack.error().text());
    files = pack->Files.size();
  }

  std::vector<std::string> asked;
  std::string config;
  for (const auto& r : fake.Requests()) {
    std::string url = fake.url() + r.path;
    char sep = '?';
    for (const auto& [k, v] : r.query) {
      url += sep + web::QueryEscape(k) + "=" + web::QueryEscape(v);
      sep = '&';
    }
    asked.push_back(r.method + " " + url);
    config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  }
  std::set<std::string> once(asked.begin(), asked.end());
  Put(work + "/curl.cfg", config);
  double curl = 1e30;
  for (int i = 0; i < 3; i++) {
    curl = std::min(
        curl, bench::TimeShell("minipack_bench", "curl -s -f -K " + Quoted(work + "/curl.cfg")));
  }
  std::printf(
      "Build, %zu files of %d jars, %zu requests (%zu asked twice): %.3f s, curl: %.3f s, "
      "ratio %.2fx\n",
      files, jars, asked.size(), asked.size() - once.size(), ours, curl, ours / curl);
}

// --- For ---

void benchFor(const std::string& work) {
  testkit::FakeModrinth fake;
  if (!fake.Start().ok()) die("fake modrinth");
  testkit::FakeHome home(work + "/home");
  const std::string game = home.MmcInstance("instances/big", "Big");
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<size_t> sizes = Sizes(300, 20e3, 2e6);
  for (size_t i = 0; i < sizes.size(); i++) {
    files.emplace_back("mods/m" + std::to_string(i) + ".jar",
                       bench::RandomBytes(sizes[i], 5000 + i));
  }
  for (int i = 0; i < 40; i++) {
    files.emplace_back("config/c" + std::to_string(i) + ".json",
                       bench::RandomBytes(2000, 9000 + i));
  }
  home.InstanceFiles(game, files);
  const std::string world = home.JavaWorld(game + "/saves", "World", "World");

  minipack::BackupExtras extras;
  extras.Builder.API = fake.api();
  extras.Builder.Always = {{"e4mc", {}}};
  extras.Cache = work + "/instance-packs";
  extras.PackFile = "veltrin-pack.json";

  const std::string mods = Quoted(game + "/mods") + "/*.jar";
  auto sums = [&] {
    return bench::TimeShell("minipack_bench", "sha1sum " + mods + " >/dev/null && sha256sum " +
                                                  mods + " >/dev/null && sha512sum " + mods +
                                                  " >/dev/null");
  };
  double tools = sums();  // also brings the files into the cache
  auto start = Clock::now();
  auto first = extras.For(base::Context::Background(), world);
  double ours_first = std::chrono::duration<double>(Clock::now() - start).count();
  if (first.size() != files.size() + 1) die("the first For gave " + std::to_string(first.size()));
  tools = std::min(tools, sums());
  std::printf(
      "first For, 300 mods (%.0f MB): %.3f s, sha1sum+sha256sum+sha512sum: %.3f s, "
      "ratio %.2fx faster\n",
      [&] {
        double mb = 0;
        for (size_t s : sizes) mb += static_cast<double>(s) / 1e6;
        return mb;
      }(),
      ours_first, tools, tools / ours_first);

  fake.ClearRequests();
  double again = bench::Best(5, [&] {
    if (extras.For(base::Context::Background(), world).size() != first.size()) die("second For");
  });
  if (!fake.Requests().empty()) die("the unchanged For asked Modrinth");
  double find = 1e30;
  for (int i = 0; i < 5; i++) {
    find =
        std::min(find, bench::TimeShell("minipack_bench", "find " + Quoted(game + "/mods") + " " +
                                                              Quoted(game + "/config") +
                                                              " -printf '%s %T@\\n' >/dev/null"));
  }
  std::printf("unchanged For: %.4f s, find -printf: %.4f s, ratio %.2fx\n", again, find,
              again / find);
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/minipack_bench.XXXXXX";
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const std::string work = tmpl;
  int n = 500;
  if (const char* e = std::getenv("MINIPACK_BENCH_JARS"); e && std::atoi(e) > 0) n = std::atoi(e);
  benchReadJar(work, n);
  benchBuild(work);
  benchFor(work);
  IGNORE_ERROR(base::RemoveAll(work));
  return 0;
}
