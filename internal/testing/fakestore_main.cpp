// fakestore: serves one fake world store on 127.0.0.1 for end-to-end runs.
//
//   fakestore [--accounts FILE] [--seed FILE] [--port-file F] [port]
//
// Prints the store's address, writes its port to F (whole or not at all)
// and serves until SIGINT or SIGTERM. FILE of --accounts lists the accounts
// the store knows (a JSON list of {"token", "name"} with optional "id" and
// "gameToken"); without it anyone is the default account. --seed stores
// worlds with versions from folders (see fake_store_seed.h).
//
// Each line on standard input is a control line, answered by one JSON line
// on standard output ({"error": ...} when it cannot be done):
//
//   down, up                            every request answered 503, or served again
//   clock +D                            the store's clock D further ahead (90s, 30m, 721h, 1h30m)
//   lost-next WORLD                     the world's next commit comes back "lost"
//   requests METHOD REGEX [TOKEN] [PC]  the requests so far ("-": any token or computer)
//   world ID                            the world's record, versions and claim
//
// The end of standard input leaves the store serving.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/json.h"
#include "testing/ahead_clock.h"
#include "testing/control_lines.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_store_seed.h"
#include "testing/fake_versions.h"

namespace {

using base::Json;

using testkit::AheadClock;
using testkit::ParseMillis;

Json RequestJson(const testkit::RecordedRequest& r) {
  Json j = {{"method", r.method}, {"path", r.path}};
  Json query = Json::object();
  for (const auto& [k, v] : r.query) query[k] = v;
  if (!query.empty()) j["query"] = query;
  const std::string auth = r.Header("Authorization");
  if (auth.starts_with("Bearer ")) j["token"] = auth.substr(7);
  if (std::string pc = r.Header("X-Gravelin-Pc"); !pc.empty()) j["pc"] = pc;
  if (!r.body.empty()) {
    auto body = base::ParseJson(r.body);
    if (body) {
      j["body"] = *body;
    } else {
      j["bytes"] = r.body.size();
    }
  }
  return j;
}

Json Error(const std::string& text) { return {{"error", text}}; }

struct Control {
  testkit::FakeStore& store;
  testkit::FakeVersions& versions;
  AheadClock& clock;

  Json Answer(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return Error("empty control line");
    const std::string& verb = w[0];
    if ((verb == "down" || verb == "up") && w.size() == 1) {
      store.SetDown(verb == "down");
      return {{"ok", true}, {"down", verb == "down"}};
    }
    if (verb == "clock" && w.size() == 2 && w[1].starts_with("+")) {
      const int64_t ms = ParseMillis(w[1].substr(1));
      if (ms < 0) return Error("clock: " + w[1] + " is not a duration such as +90s or +721h");
      return {{"ok", true}, {"aheadMs", clock.Add(ms)}};
    }
    if (verb == "lost-next" && w.size() == 2) {
      versions.LoseNext(w[1]);
      return {{"ok", true}, {"world", w[1]}};
    }
    if (verb == "requests" && w.size() >= 3 && w.size() <= 5) {
      try {
        std::regex check(w[2]);
      } catch (const std::regex_error&) {
        return Error("requests: " + w[2] + " is not a regular expression");
      }
      auto any = [&](size_t i) { return i >= w.size() || w[i] == "-" ? "" : w[i]; };
      Json list = Json::array();
      for (const auto& r : store.Requests(w[1], w[2], any(3), any(4)))
        list.push_back(RequestJson(r));
      return {{"requests", list}};
    }
    if (verb == "world" && w.size() == 2) {
      auto f = store.GetFolder(w[1]);
      if (!f) return Error("world: there is no world " + w[1]);
      Json record = f->info;
      record["owner"] = f->owner;
      record["invites"] = f->invites;
      Json list = Json::array();
      for (const auto& v : f->versions) list.push_back(v.info);
      return {{"world", record},
              {"versions", list},
              {"claim", f->claim.empty() ? Json() : Json(f->claim)},
              {"host", f->host}};
    }
    return Error("unknown control line: " + line +
                 " (down, up, clock +D, lost-next WORLD, requests METHOD REGEX [TOKEN] [PC], "
                 "world ID)");
  }
};

int Usage() {
  std::fprintf(stderr, "usage: fakestore [--accounts FILE] [--seed FILE] [--port-file F] [port]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string accounts, seed, port_file;
  bool have_port = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    std::string* value = arg == "--accounts"    ? &accounts
                         : arg == "--seed"      ? &seed
                         : arg == "--port-file" ? &port_file
                                                : nullptr;
    if (value) {
      if (i + 1 >= argc || !value->empty() || std::string(argv[i + 1]).empty()) return Usage();
      *value = argv[++i];
    } else if (!have_port && !arg.empty() && arg.size() <= 5 &&
               arg.find_first_not_of("0123456789") == std::string::npos) {
      port = std::atoi(arg.c_str());
      have_port = true;
    } else {
      return Usage();
    }
  }

  // Before the server's threads start: they must not take the signals.
  testkit::ControlLines lines("fakestore");
  if (!lines.ok()) return 1;

  AheadClock clock;
  testkit::FakeStore store;
  store.SetClock(clock);
  if (!accounts.empty()) {
    base::Result<std::string> text = base::ReadFile(accounts);
    base::Error err = text ? store.AddAccounts(*text) : text.error();
    if (!err.ok()) {
      std::fprintf(stderr, "fakestore: %s: %s\n", accounts.c_str(), err.text().c_str());
      return 1;
    }
  }
  testkit::FakeVersions versions(store);                      // saving and fetching too
  testkit::UsePackCodec(store, {.only_when_smaller = true});  // changes travel as packs
  if (!seed.empty()) {
    base::Result<std::string> text = base::ReadFile(seed);
    base::Error err = text ? testkit::SeedStore(store, *text, base::DirName(seed)) : text.error();
    if (!err.ok()) {
      std::fprintf(stderr, "fakestore: %s: %s\n", seed.c_str(), err.text().c_str());
      return 1;
    }
  }
  if (base::Error err = store.Start(port); !err.ok()) {
    std::fprintf(stderr, "fakestore: %s\n", err.text().c_str());
    return 1;
  }
  const std::string url = store.url();
  if (!port_file.empty()) {
    const std::string actual = url.substr(url.rfind(':') + 1);
    if (base::Error err = base::WriteFileAtomic(port_file, actual + "\n"); !err.ok()) {
      std::fprintf(stderr, "fakestore: %s\n", err.text().c_str());
      return 1;
    }
  }
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  Control control{store, versions, clock};
  return lines.Serve([&](const std::string& line) { return control.Answer(line); });
}
