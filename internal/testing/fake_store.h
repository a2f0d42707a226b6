// An in-process world store on 127.0.0.1 that speaks the store's protocol:
// content-addressed blobs (SHA-256 checked, "zstd" bodies decoded), folders
// with versions and head, claims with heartbeats and release, friends,
// groups, invites, presence, join and link, and the file store at home. The
// same class serves as a file store at home (SetHealth, AddAccount with the
// pass).
//
// It records every request and can be scripted to fail. Later tests grow it
// with Route(): a route added later wins over one added earlier for the same
// request, and handlers work on State under the store's lock: alone by
// default, beside other readers when they only read. Requests are served
// concurrently, and the blob routes decode, hash and compress outside the
// lock, so a benchmark against the store measures its client. Blob uploads
// are decoded and hashed as their bodies arrive, and a connection serves any
// number of requests.
//
//   testkit::FakeStore store;
//   ASSERT_TRUE(store.Start().ok());
//   store.FilesAway("GET", "/v1/blobs/.*");        // the next download fails
//   ... client.Server = store.url() ...
//   EXPECT_EQ(store.Requests("PUT", "/v1/blobs/.*").size(), 2u);
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "testing/request_log.h"
#include "web/server.h"

namespace testkit {

// Kept for the store's tests, which name requests this way.
using StoreRequest = RecordedRequest;

class BlobUpload;  // fake_store_upload_internal.h

class FakeStore : public RequestLog {
 public:
  struct Account {
    int64_t id = 0;
    std::string name;
    std::string uuid;
    std::string state;  // presence
    std::string world;
    std::string server;
    int64_t last_seen = 0;
  };

  struct Version {
    base::Json info = {};      // the version record ("version", "kind", ...)
    base::Json manifest = {};  // the file list, as the save routes keep it
  };

  struct Folder {
    base::Json info;  // world record keys, without "versions" and "mine"
    std::vector<Version> versions;
    base::Json invites = {{"people", base::Json::array()},
                          {"groups", base::Json::array()},
                          {"out", base::Json::array()}};
    int64_t owner = 0;
    std::string claim;  // empty: nobody hosts
    base::Json host;    // the host record while claimed
  };

  struct Group {
    int64_t id = 0;
    int64_t owner = 0;
    std::string name;
    std::vector<int64_t> people;
    std::vector<int64_t> groups;
  };

  struct State {
    // Hashed, not ordered: a save's thousands of inserts each walked a deep
    // tree of long keys under the store's lock.
    std::unordered_map<std::string, std::string> blobs;  // sha256 -> bytes
    std::map<std::string, Folder> folders;               // world id -> folder
    std::map<std::string, Account>
        accounts;  // token -> account; empty: anyone is the default account
    std::set<std::pair<int64_t, int64_t>> friendships;                // (lower id, higher id)
    std::set<std::pair<int64_t, int64_t>> asks;                       // (from, to)
    std::map<std::pair<int64_t, int64_t>, std::string> friend_names;  // (me, friend) -> name given
    std::map<int64_t, base::Json> suggestions;  // account -> list of suggestion records
    std::map<int64_t, Group> groups;
    std::map<std::string, base::Json> join_codes;            // code -> {"key", "name"}
    std::vector<std::pair<std::string, std::string>> links;  // (bearer, linked key)
    std::map<std::string, std::string> game_tokens;          // game access token -> store key
    std::vector<base::Json> near;                            // POST /v1/near bodies
    base::Json home = base::Json::object();                  // answer of /v1/files/home
    std::string health_id;    // /healthz answers {"id": this}; empty: 404
    bool serve_zstd = false;  // downloads accepting zstd get it
    // "zstd" uploads are kept as they came too (in zstd_blobs) and served
    // as such to downloads accepting zstd, as a store keeping compressed
    // blobs would.
    bool keep_zstd = false;
    std::unordered_map<std::string, std::string> zstd_blobs;  // sha256 -> the upload's stream
    // Uploads whose content (or a pack's body) is longer are refused (422
    // "bad_body").
    size_t blob_limit = size_t{1} << 30;
    bool omit_body_header = false;  // full downloads without X-Gravelin-Body
    int64_t next_id = 100;
  };

  // What a route handler gets. Reply helpers set status and a JSON body.
  struct Call {
    const httplib::Request& req;
    httplib::Response& res;
    std::vector<std::string> params;  // the pattern's groups
    FakeStore& store;
    State& state;
    Account* me;  // the caller by bearer token; null for routes without one (a copy for kOwn)
    int64_t now;  // Unix ms on the store's clock
    BlobUpload* upload = nullptr;  // the blob route's upload, taken as it arrived

    // The body as a JSON object; answers 400 and gives false when it isn't.
    bool Body(base::Json& out);
    void Reply(int status, const base::Json& body);
    void Fail(int status, std::string_view code, std::string_view message = {});
  };
  using Handler = std::function<void(Call&)>;

  // Unpacks a "pack" upload against its base (UsePackCodec in fake_packs.h).
  using PackApplier = std::function<base::Result<std::string>(std::string_view base,
                                                              std::string_view pack, int64_t size)>;
  // Makes a pack from the blob `have` to `want` for downloads with "have";
  // none (or no function): the blob is sent whole.
  using PackMaker =
      std::function<std::optional<std::string>(std::string_view have, std::string_view want)>;

  FakeStore();
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  base::Error Start(int port = 0);
  std::string url() const;  // "http://127.0.0.1:<port>"

  // How a route's handler holds the store's lock.
  enum class Access {
    kWrite,  // alone
    kRead,   // beside other readers: the handler changes nothing
    kOwn,    // not held: the handler takes it (With, WithShared) around what it
             // touches of State, so that its slow work runs beside other requests
  };

  // `pattern` is a regular expression over the whole path; `auth` false
  // serves callers without a token.
  void Route(std::string method, std::string pattern, Handler handler, bool auth = true,
             Access access = Access::kWrite);

  // Times and claim expiry use this clock (default: the real one).
  void SetClock(base::Clock& clock);
  void SetPackApplier(PackApplier f);
  void SetPackMaker(PackMaker f);

  // Recording and faults come from RequestLog; these script the store's
  // JSON errors.
  void FailJson(std::string method, std::string path_pattern, int status, std::string code,
                std::string message = {}, int times = 1);
  void FilesAway(std::string method, std::string path_pattern, int times = 1);
  // As FailJson, the error carrying a "host" record: who holds the world's
  // claim, as a 409 "lost" beat or a refused claim names them.
  void FailHosted(std::string method, std::string path_pattern, int status, std::string code,
                  base::Json host, std::string message = {}, int times = 1);

  // Hubs share one store: the requests of one caller, by bearer token and
  // X-Gravelin-Pc (an empty one matches any).
  using RequestLog::Requests;
  std::vector<RecordedRequest> Requests(std::string_view method, std::string_view path_pattern,
                                        std::string_view token, std::string_view pc = {}) const;

  // --- State, for setting up and checking ---
  // Runs fn on the state under the store's lock, alone.
  template <class F>
  auto With(F&& fn) {
    std::unique_lock lock(mu_);
    return fn(state_);
  }
  // Runs fn on the state under the store's lock, beside other readers.
  template <class F>
  auto WithShared(F&& fn) {
    std::shared_lock lock(mu_);
    return fn(static_cast<const State&>(state_));
  }
  // Adds an account that the token signs in as; returns its id.
  int64_t AddAccount(const std::string& token, const std::string& name, int64_t id = 0);
  // Stores bytes as a blob; returns their SHA-256.
  std::string PutBlob(std::string bytes);
  std::optional<std::string> Blob(const std::string& sha);
  // Adds a world owned by `owner` (0: the default account) from a world
  // record (at least "id"); returns the stored record.
  base::Json AddWorld(base::Json info, int64_t owner = 0);
  std::optional<Folder> GetFolder(const std::string& id);
  void SetHome(std::vector<std::string> urls, std::string pass, int64_t expires_ms);
  void SetHealth(std::string id);
  // POST /v1/join (no token) with {"code"} answers {"key", "name"}, or 404
  // "no_invite"; with accounts set up, the key then signs in as `name`.
  // POST /v1/link with {"key"} records (bearer, key) in State::links.
  void AddJoinCode(const std::string& code, const std::string& key, const std::string& name);
  // POST /v1/signin/minecraft (no token) with {"accessToken"} answers
  // {"key", "name"} for a game token given here (the name is the key's
  // account's, else the default account's); any other token gets 401
  // "minecraft_signin".
  void AddGameToken(const std::string& game_token, const std::string& key);
  // GET /v1/relay (no token) answers 200: the store runs a relay broker.
  // FailNext and Stall script a store without one or a slow one.

  // POST /v1/near with {"where", "secs"} keeps each body here, in order.
  std::vector<base::Json> Near();

  // Holds the next request matching method and path (a regular expression
  // over the whole path) once it has been recorded, until the test lets it
  // go; later matching requests pass. Stopping the store lets it go too.
  //
  //   auto gate = store.Block("GET", "/v1/folders");
  //   ... start the call ...
  //   ASSERT_TRUE(gate->WaitArrived(5s));
  //   ... act while it is held ...
  //   gate->Let();
  class Gate {
   public:
    // Whether the held request came within the time.
    bool WaitArrived(base::Duration within);
    // Lets the held request (or the next one, if none came yet) be served.
    void Let();

   private:
    friend class FakeStore;
    // Takes the gate for a request and waits until it is let go; false
    // when another request took it first.
    bool hold();
    std::mutex mu_;
    std::condition_variable cv_;
    bool taken_ = false, arrived_ = false, let_ = false;
  };
  std::shared_ptr<Gate> Block(std::string method, std::string path_pattern);

  // While down, every request is answered 503 "down" (and recorded).
  void SetDown(bool down);

  // Reads accounts from JSON text: a list of {"token", "name"} with
  // optional "id" and "gameToken" (a game access token that
  // POST /v1/signin/minecraft exchanges for "token").
  base::Error AddAccounts(std::string_view text);

  static constexpr int64_t kDefaultAccount = 1;
  // A claim lapses this long after its last heartbeat.
  static constexpr int64_t kClaimLifeMs = 30'000;

 private:
  struct RouteEntry {
    std::string method;
    std::string prefix;  // every path the pattern matches starts so
    std::regex pattern;
    Handler handler;
    bool auth;
    Access access;
    bool takes_upload;  // the blob route: its body is taken as it arrives
  };
  struct Found {
    std::shared_ptr<const RouteEntry> route;  // null: none
    std::vector<std::string> params;
  };
  void addRoute(std::string method, const std::string& pattern, Handler handler, bool auth,
                Access access, bool takes_upload);
  Found find(const httplib::Request& req);
  void serve(const httplib::Request& req, httplib::Response& res);
  // Every PUT: a blob upload is taken as it arrives, any other whole.
  void serveUpload(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& read);
  // Gates, the outage and scripted faults; true when the route is to be run.
  bool pass(const httplib::Request& req, httplib::Response& res, const Taken& taken);
  // Runs the route found; false when there is none or the caller isn't let in.
  bool run(const httplib::Request& req, httplib::Response& res, const Found& found,
           BlobUpload* upload);
  std::unique_ptr<BlobUpload> newUpload(const httplib::Request& req);
  // Sets the call's time and caller; false (answered 401) when the route
  // needs a token the store doesn't know. Called with mu_ held.
  bool admit(const RouteEntry& route, Call& call);
  void addRoutes();
  int64_t nowMs();

  struct Blocked {
    std::string method;
    std::regex pattern;
    std::shared_ptr<Gate> gate;
  };
  // Holds the request at a gate that matches it, if any.
  void holdAt(const httplib::Request& req);

  web::LoopbackServer server_;
  std::mutex gates_mu_;
  std::vector<Blocked> gates_;
  std::atomic<bool> down_ = false;

  std::shared_mutex routes_mu_;
  std::vector<std::shared_ptr<const RouteEntry>> routes_;
  std::shared_mutex mu_;  // state_ and the settings below
  State state_;
  base::Clock* clock_;
  PackApplier pack_applier_;
  PackMaker pack_maker_;
  Account default_account_{kDefaultAccount, "Tester", "", "", "", "", 0};
};

}  // namespace testkit
