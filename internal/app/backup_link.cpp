// The backup server link: connecting this computer to a backup server by an
// invite link or an address and key, tying the signed-in account to the
// connection, listing the backups there that come from other computers,
// and bringing one of them onto this computer.
//
// A key only ever travels to an https address or to this computer: a
// pasted link must not hand the account's key to whoever wrote it.
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/busy_mark.h"
#include "app/folders.h"
#include "app/store_side.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "base/strings.h"
#include "copies/copies.h"
#include "finder/finder.h"
#include "storage/storage.h"
#include "worldstore/ids.h"
#include "worldsync/fetch.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr base::Duration kConnectLimit = 30s;
constexpr base::Duration kTieLimit = 30s;
constexpr base::Duration kListLimit = 20s;
constexpr base::Duration kBringLimit = 3600s;

constexpr std::string_view kNoAddress = "Paste the link you were sent, or type a server address.";
constexpr std::string_view kUsedInvite =
    "That link doesn't work any more. Ask whoever sent it for a new one.";
constexpr std::string_view kNoKeyTyped = "Type the key that goes with this server.";
constexpr std::string_view kWrongKey =
    "That key doesn't work on this server. Check it and try again.";
constexpr std::string_view kUnreachable =
    "Couldn't reach that server. Check the address and the internet, then try again.";
constexpr std::string_view kNotHTTPS = "That server's address must begin with https://.";
constexpr std::string_view kConnected =
    "Connected. Your worlds are backed up to that server too from now on.";

// The most " 2", " 3", ... names tried for a world brought back.
constexpr int kMostNames = 1000;

std::string WithoutTrailingSlashes(std::string server) {
  while (server.ends_with('/')) server.pop_back();
  return server;
}

base::Time FromMs(int64_t ms) { return base::Time(std::chrono::milliseconds(ms)); }

// One plain path element: it names a folder inside "incoming" and nothing
// else.
bool PlainElement(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

bool StoreSide::Connect(const std::string& link, const std::string& key) {
  const std::string address(base::TrimSpace(link));
  const std::string typed(base::TrimSpace(key));
  if (address.empty()) {
    app_.update([](Snapshot& s) { s.ConnectProblem = kNoAddress; });
    return false;
  }
  bool started = false;
  app_.update([&](Snapshot& s) {
    if (s.Connecting) return;  // the form ignores presses while one runs
    s.Connecting = true;
    s.ConnectProblem.clear();
    started = true;
  });
  if (!started) return false;
  // Cleared however the task ends, also when the hub closes before it runs.
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Connecting);
  app_.go([this, address, typed, mark](const base::Context& task) {
    auto end = [&](std::string_view problem) {
      app_.update([&](Snapshot& s) {
        s.Connecting = false;
        s.ConnectProblem = problem;
      });
    };
    auto unreachable = [&](const base::Error& err) {
      app_.logf("connect: %s", err.text().c_str());
      end(kUnreachable);
    };
    // An address that may not carry a key gets nothing sent to it.
    auto refused = [&](const std::string& server) {
      if (SafeForKeys(server)) return false;
      if (base::ToLowerASCII(server).starts_with("http://")) {
        app_.logf("connect: %s is plain http to another computer", base::Quote(server).c_str());
        end(kNotHTTPS);
      } else {
        unreachable(base::Errorf("%s is no address", base::Quote(server).c_str()));
      }
      return true;
    };

    base::Context ctx = task.WithTimeout(kConnectLimit);
    storage::Conn conn;
    storage::Invite invite = storage::ParseLink(address, app_.worldServer());
    if (invite.ok) {
      if (refused(invite.Server)) return;
      auto joined = storage::Join(ctx, invite.Server, invite.Code);
      if (!joined) {
        if (joined.error().Is(storage::ErrNoInvite)) return end(kUsedInvite);
        return unreachable(joined.error());
      }
      conn = std::move(*joined);
    } else {
      std::string server =
          address.find("://") == std::string::npos ? "https://" + address : address;
      server = WithoutTrailingSlashes(std::move(server));
      if (typed.empty()) return end(kNoKeyTyped);
      if (refused(server)) return;
      if (base::Error err = storage::Check(ctx, server, typed); !err.ok()) {
        const auto* answer = err.As<worldsync::HTTPError>();
        if (answer && answer->Status == 401) return end(kWrongKey);
        return unreachable(err);
      }
      conn.Server = server;
      conn.Key = typed;
    }
    ctx.Cancel();
    conn.Since = 0;
    if (base::Error err = storage::Save(app_.Data, conn); !err.ok())
      app_.logf("connect: %s", err.text().c_str());
    app_.logf("connected to %s", conn.Server.c_str());
    app_.update([](Snapshot& s) {
      s.Connecting = false;
      s.Connected = true;
      s.ConnectProblem.clear();
      s.Screen = ScreenWorlds;
    });
    app_.Notify(std::string(kConnected));
  });
  return true;
}

void StoreSide::tieToAccount(const std::string& key, const std::string& name) {
  base::Context ctx = app_.ctx.WithTimeout(kTieLimit);
  storage::Conn conn = storage::Load(app_.Data, app_.Log.get(), app_.worldServer());
  if (!conn.Connected()) {
    const std::string server = app_.worldServer();
    if (!SafeForKeys(server)) {
      app_.logf("storage: %s is neither https nor this computer; not backing up there",
                base::Quote(server).c_str());
      return;
    }
    storage::Conn own{.Server = server, .Key = key, .Name = name, .Since = conn.Since};
    if (base::Error err = storage::Save(app_.Data, own); !err.ok())
      app_.logf("storage: %s", err.text().c_str());
    app_.logf("storage: backing up as %s", name.c_str());
    return;
  }
  if (conn.Key == key) return;
  if (!SafeForKeys(conn.Server)) {
    app_.logf("link %s: %s is neither https nor this computer; not linked", name.c_str(),
              base::Quote(conn.Server).c_str());
    return;
  }
  if (base::Error err = storage::Link(ctx, conn, key); !err.ok()) {
    app_.logf("link %s: %s", name.c_str(), err.text().c_str());
    return;
  }
  app_.logf("storage: %s gets this computer's worlds back anywhere", name.c_str());
}

void StoreSide::refreshElsewhere() {
  storage::Conn conn = storage::Load(app_.Data, app_.Log.get(), app_.worldServer());
  if (!conn.Connected()) return;
  if (!SafeForKeys(conn.Server)) {
    app_.logf("worlds on storage: %s is neither https nor this computer",
              base::Quote(conn.Server).c_str());
    return;
  }
  base::Context ctx = app_.ctx.WithTimeout(kListLimit);
  auto listed = storage::Elsewhere(ctx, conn);
  ctx.Cancel();
  if (!listed) {
    app_.logf("worlds on storage: %s", listed.error().text().c_str());
    return;
  }

  std::set<std::string> here;
  copies::Store copies(base::JoinPath(app_.Data, base::datafiles::kCopies));
  for (const std::string& id : copies.Worlds()) here.insert("own-" + id);
  for (const auto& [folder, w] : loadOwnWorlds().Worlds) here.insert(w.ID);

  std::vector<BackupWorld> rows;
  for (const worldsync::WorldInfo& w : *listed) {
    if (here.contains(w.ID)) continue;
    // The id becomes a folder name when the world is brought back.
    if (!worldsync::checkWorldID(w.ID).ok()) {
      app_.logf("worlds on storage: passed over %s", base::Quote(w.ID).c_str());
      continue;
    }
    BackupWorld row;
    row.ID = w.ID;
    row.Name = w.Name;
    row.Status = "From another computer";
    row.Copies = 1;
    row.Remote = true;
    row.LastPlayed = FromMs(w.PlayedAt);
    rows.push_back(std::move(row));
  }
  {
    std::lock_guard lock(app_.mu);
    app_.elsewhere = std::move(rows);
  }
  refreshBackups();
}

void StoreSide::BringBackRemote(const std::string& id, const std::string& name) {
  storage::Conn conn = storage::Load(app_.Data, app_.Log.get(), app_.worldServer());
  if (!conn.Connected()) return;
  auto mark = std::make_shared<BusyMark>(app_, &Snapshot::Restoring);
  app_.go([this, id, name, conn, mark](const base::Context& task) {
    auto fail = [&](const base::Error& err, const std::string& message) {
      app_.logf("bring back %s: %s", id.c_str(), err.text().c_str());
      app_.Notify(message);
    };
    const std::string notGot =
        "Couldn't get " + name + " right now. Check the internet, then try again.";
    const std::string key = id.starts_with("own-") ? id.substr(4) : id;
    if (!PlainElement(key)) return fail(base::Error::New("not a plain folder name"), notGot);
    if (base::Error err = worldsync::checkWorldID(id); !err.ok()) return fail(err, notGot);
    if (!SafeForKeys(conn.Server))
      return fail(base::Error::New("the server is neither https nor this computer"), notGot);

    const std::string incoming = base::JoinPath(app_.Data, base::datafiles::kIncoming);
    const std::string fetched = base::JoinPath(incoming, key);
    IGNORE_ERROR(base::RemoveAll(fetched));
    if (base::Error err = base::MakeDirs(incoming); !err.ok()) return fail(err, notGot);
    worldsync::Client client;
    client.Server = WithoutTrailingSlashes(conn.Server);
    client.Token = conn.Key;
    client.StateDir = incoming;
    client.Log = app_.Log;
    base::Context ctx = task.WithTimeout(kBringLimit);
    base::Error got = worldsync::Fetch(ctx, client, id, fetched);
    ctx.Cancel();
    if (!got.ok()) return fail(got, notGot);

    std::string parent = base::JoinPath(app_.GameDir, "saves");
    if (finder::IsBedrockWorld(fetched)) {
      std::vector<std::string> homes = finder::BedrockHomes(app_.Places);
      if (homes.empty())
        return fail(base::Error::New("no Bedrock here"),
                    name +
                        " is a Bedrock world. Open Minecraft Bedrock once on this computer, then "
                        "try again.");
      parent = homes.front();
    }
    const std::string notBrought =
        "Couldn't bring " + name + " back. Check there's space on this computer, then try again.";
    if (base::Error err = base::MakeDirs(parent, 0755); !err.ok()) return fail(err, notBrought);
    const std::string folder = safeFolder(name);
    std::string target;
    for (int i = 1; i <= kMostNames && target.empty(); i++) {
      std::string candidate =
          base::JoinPath(parent, i == 1 ? folder : folder + " " + std::to_string(i));
      if (!base::Exists(candidate)) target = std::move(candidate);
    }
    if (target.empty()) return fail(base::Errorf("no free name in %s", parent.c_str()), notBrought);
    // Across file systems too: the data folder may live on another disk.
    if (base::Error err = moveDir(fetched, target); !err.ok()) return fail(err, notBrought);

    app_.logf("brought %s back from storage to %s", id.c_str(), target.c_str());
    app_.event("world_restored", {{"from", "storage"}});
    {
      std::lock_guard lock(app_.mu);
      std::erase_if(app_.elsewhere, [&](const BackupWorld& w) { return w.ID == id; });
    }
    app_.Notify(name + " is back in Minecraft's world list.");
    refreshBackups();
  });
}

}  // namespace app
