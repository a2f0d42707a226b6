// The file store at home: a blob store on the household's own network that
// the world store may announce, so that world files travel between
// computers at home without leaving the house.
#include <map>
#include <mutex>

#include "worldstore/client.h"
#include "worldstore/transport_internal.h"

namespace worldsync {

using namespace std::chrono_literals;
namespace {

constexpr base::Duration kFresh = 10min;

// The remembered answer about the home store of one Server and Token.
struct homeDoor {
  std::string url;  // empty: none, or forgotten after a failure
  std::string pass;
  base::Time expires;
  base::Time checked;
};

struct DoorTable {
  std::mutex mu;
  std::map<std::string, homeDoor> doors;  // by Server + "|" + Token
};

DoorTable& table() {
  static DoorTable* t = new DoorTable;  // lives for the whole process
  return *t;
}

bool fresh(const homeDoor& d, base::Time now) {
  if (now - d.checked >= kFresh) return false;
  return d.pass.empty() || d.expires - now > kFresh;
}

}  // namespace

HomeDoor home(const base::Context& ctx, const Client& c) {
  const std::string key = c.Server + "|" + c.Token;
  base::Time now = ctx.clock().Now();
  {
    std::lock_guard lock(table().mu);
    auto it = table().doors.find(key);
    if (it != table().doors.end() && fresh(it->second, now))
      return {it->second.url, it->second.pass};
  }

  homeDoor door;
  door.expires = now + kFresh;
  door.checked = now;
  base::Json answer;
  base::Error err =
      doJSON(ctx.WithTimeout(10s), c, "GET", "/v1/files/home", {}, {}, nullptr, &answer);
  if (err.ok() && answer.is_object()) {
    std::string pass = base::GetString(answer, "pass");
    if (!pass.empty()) {
      door.pass = pass;
      door.expires = base::FromUnixMillis(base::GetInt(answer, "expires"));
      for (const std::string& url : base::GetStrings(answer, "urls")) {
        if (homeAnswers(ctx, url)) {
          door.url = url;
          break;
        }
      }
    }
  }
  // Asked under a context that ended meanwhile, the answer says nothing about
  // the home store: it is not remembered.
  if (ctx.Done()) return {};
  if (!door.url.empty())
    logger(c).Info("world files go straight to the file store at home", {{"at", door.url}});

  std::lock_guard lock(table().mu);
  table().doors[key] = door;
  return {door.url, door.pass};
}

void awayFromHome(const Client& c) {
  std::lock_guard lock(table().mu);
  auto it = table().doors.find(c.Server + "|" + c.Token);
  if (it != table().doors.end()) it->second.url.clear();
}

std::optional<Client> atHome(const base::Context& ctx, const Client& c) {
  HomeDoor door = home(ctx, c);
  if (door.url.empty()) return std::nullopt;
  Client h = c;
  h.Server = door.url;
  h.Token = door.pass;
  h.PC.clear();
  return h;
}

bool homeAnswers(const base::Context& ctx, std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  web::Request req;
  req.url = std::string(url) + "/healthz";
  base::Context probe = ctx.WithTimeout(1500ms);
  auto resp = web::Client::Shared().Do(probe, req);
  if (!resp) return false;
  bool ok = false;
  if ((*resp)->status() == 200) {
    auto health = base::ReadJson(**resp, 64 << 10);
    ok = health && health->is_object() && base::GetString(*health, "id") == "veltrin-files";
  }
  (*resp)->Close();
  return ok;
}

void ForgetHomeDoorsForTesting() {
  std::lock_guard lock(table().mu);
  table().doors.clear();
}

}  // namespace worldsync
