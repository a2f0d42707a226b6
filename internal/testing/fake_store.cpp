#include "testing/fake_store.h"

#include <strings.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "codec/hash.h"
#include "testing/fake_store_upload_internal.h"

namespace testkit {

bool FakeStore::Call::Body(base::Json& out) {
  auto j = base::ParseJson(req.body);
  if (!j || !j->is_object()) {
    Fail(400, "bad_request", "The body isn't a JSON object.");
    return false;
  }
  out = std::move(*j);
  return true;
}

void FakeStore::Call::Reply(int status, const base::Json& body) {
  res.status = status;
  res.set_content(base::DumpJson(body, base::JsonStyle::kCompact), "application/json");
}

void FakeStore::Call::Fail(int status, std::string_view code, std::string_view message) {
  base::Json body = {{"error", code}};
  if (!message.empty()) body["message"] = message;
  Reply(status, body);
}

namespace {

// The part of a regular expression that every match starts with: up to its
// first special character, less a character that a quantifier makes
// optional; nothing when it has a choice at the top.
std::string literalPrefix(std::string_view pattern) {
  int depth = 0;
  bool escaped = false, in_class = false;
  for (char c : pattern) {
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
    } else if (c == '(') {
      depth++;
    } else if (c == ')') {
      depth--;
    } else if (c == '|' && depth == 0) {
      return "";
    }
  }
  constexpr std::string_view kSpecial = ".[]()*+?{}|^$\\";
  size_t end = std::min(pattern.find_first_of(kSpecial), pattern.size());
  if (end < pattern.size() && end > 0 &&
      std::string_view("*?{").find(pattern[end]) != std::string_view::npos)
    end--;
  return std::string(pattern.substr(0, end));
}

}  // namespace

FakeStore::FakeStore()
    : server_(web::ServerOptions{.requests_per_connection = std::numeric_limits<int>::max()}),
      clock_(&base::RealClock()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  auto& routes = server_.routes();
  routes.Get(".*", handler);
  routes.Post(".*", handler);
  routes.Put(".*", [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) { serveUpload(req, res, read); });
  routes.Delete(".*", handler);
  routes.Patch(".*", handler);
  addRoutes();
}

FakeStore::~FakeStore() {
  StopStalls();
  {
    std::lock_guard lock(gates_mu_);
    for (auto& b : gates_) b.gate->Let();
  }
  server_.Stop();
}

base::Error FakeStore::Start(int port) { return server_.Start(port); }

std::string FakeStore::url() const { return server_.url(); }

void FakeStore::Route(std::string method, std::string pattern, Handler handler, bool auth,
                      Access access) {
  addRoute(std::move(method), pattern, std::move(handler), auth, access, false);
}

void FakeStore::addRoute(std::string method, const std::string& pattern, Handler handler, bool auth,
                         Access access, bool takes_upload) {
  auto entry = std::make_shared<const RouteEntry>(
      RouteEntry{std::move(method), literalPrefix(pattern), std::regex(pattern), std::move(handler),
                 auth, access, takes_upload});
  std::unique_lock lock(routes_mu_);
  routes_.push_back(std::move(entry));
}

void FakeStore::SetClock(base::Clock& clock) {
  std::unique_lock lock(mu_);
  clock_ = &clock;
}

void FakeStore::SetPackApplier(PackApplier f) {
  std::unique_lock lock(mu_);
  pack_applier_ = std::move(f);
}

void FakeStore::SetPackMaker(PackMaker f) {
  std::unique_lock lock(mu_);
  pack_maker_ = std::move(f);
}

int64_t FakeStore::nowMs() { return base::UnixMillis(clock_->Now()); }

// --- Faults ------------------------------------------------------------------

void FakeStore::FailJson(std::string method, std::string path_pattern, int status, std::string code,
                         std::string message, int times) {
  base::Json body = {{"error", code}};
  if (!message.empty()) body["message"] = message;
  FailNext(std::move(method), std::move(path_pattern), status,
           base::DumpJson(body, base::JsonStyle::kCompact), times);
}

void FakeStore::FilesAway(std::string method, std::string path_pattern, int times) {
  FailJson(std::move(method), std::move(path_pattern), 503, "files_away",
           "The world's files are at home and can't be reached.", times);
}

void FakeStore::FailHosted(std::string method, std::string path_pattern, int status,
                           std::string code, base::Json host, std::string message, int times) {
  base::Json body = {{"error", code}, {"host", std::move(host)}};
  if (!message.empty()) body["message"] = message;
  FailNext(std::move(method), std::move(path_pattern), status,
           base::DumpJson(body, base::JsonStyle::kCompact), times);
}

std::vector<RecordedRequest> FakeStore::Requests(std::string_view method,
                                                 std::string_view path_pattern,
                                                 std::string_view token,
                                                 std::string_view pc) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : RequestLog::Requests(method, path_pattern)) {
    const std::string auth = r.Header("Authorization");
    const std::string_view bearer =
        auth.starts_with("Bearer ") ? std::string_view(auth).substr(7) : std::string_view();
    if (!token.empty() && bearer != token) continue;
    if (!pc.empty() && r.Header("X-Gravelin-Pc") != pc) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// --- Serving -----------------------------------------------------------------

FakeStore::Found FakeStore::find(const httplib::Request& req) {
  std::shared_lock lock(routes_mu_);
  std::smatch m;
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    const RouteEntry& r = **it;
    // The prefix spares most routes their regular expression.
    if (r.method != req.method || !req.path.starts_with(r.prefix) ||
        !std::regex_match(req.path, m, r.pattern))
      continue;
    Found found{*it, {}};
    for (size_t i = 1; i < m.size(); i++) found.params.push_back(m[i].str());
    return found;
  }
  return {};
}

void FakeStore::serve(const httplib::Request& req, httplib::Response& res) {
  RequestLog::Taken taken = Record(req);
  if (!pass(req, res, taken)) return;
  if (run(req, res, find(req), nullptr)) ShapeBody(taken, res);
}

void FakeStore::serveUpload(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& read) {
  // A body cut off (or badly chunked) is not recorded and stores nothing.
  auto cut = [&] {
    res.status = 400;
    res.set_content(R"({"error":"bad_request","message":"The body was cut off."})",
                    "application/json");
  };
  Found found = find(req);
  if (!found.route || !found.route->takes_upload) {
    httplib::Request whole = req;  // its route reads the body from the request
    if (!read([&](const char* data, size_t n) {
          whole.body.append(data, n);
          return true;
        }))
      return cut();
    RequestLog::Taken taken = Record(whole);
    if (!pass(whole, res, taken)) return;
    if (run(whole, res, found, nullptr)) ShapeBody(taken, res);
    return;
  }
  std::unique_ptr<BlobUpload> upload = newUpload(req);
  // Every byte is read, also after the content failed, so that the answer
  // follows the whole body.
  if (!read([&](const char* data, size_t n) {
        upload->Take(std::string_view(data, n));
        return true;
      }))
    return cut();
  upload->End();
  RequestLog::Taken taken = Record(req, upload->body);
  if (!pass(req, res, taken)) return;
  if (run(req, res, found, upload.get())) ShapeBody(taken, res);
}

std::unique_ptr<BlobUpload> FakeStore::newUpload(const httplib::Request& req) {
  BlobUpload::Options o;
  {
    std::shared_lock lock(mu_);
    o.limit = state_.blob_limit;
    o.keep_zstd = state_.keep_zstd;
  }
  o.keep_body = KeepsBodies();
  return std::make_unique<BlobUpload>(req, o);
}

bool FakeStore::pass(const httplib::Request& req, httplib::Response& res, const Taken& taken) {
  holdAt(req);
  if (down_.load()) {
    res.status = 503;
    res.set_content(R"({"error":"down","message":"The store is down."})", "application/json");
    return false;
  }
  return !AnswerFault(taken, res);
}

bool FakeStore::run(const httplib::Request& req, httplib::Response& res, const Found& found,
                    BlobUpload* upload) {
  Call call{req, res, found.params, *this, state_, nullptr, 0, upload};
  if (!found.route) {
    call.Fail(404, "not_found", "No such route.");
    return false;
  }
  const RouteEntry& route = *found.route;
  switch (route.access) {
    case Access::kWrite: {
      std::unique_lock lock(mu_);
      if (!admit(route, call)) return false;
      route.handler(call);
      break;
    }
    case Access::kRead: {
      std::shared_lock lock(mu_);
      if (!admit(route, call)) return false;
      route.handler(call);
      break;
    }
    case Access::kOwn: {
      Account me;  // the caller as it was when let in
      {
        std::shared_lock lock(mu_);
        if (!admit(route, call)) return false;
        if (call.me) me = *call.me;
      }
      if (call.me) call.me = &me;
      route.handler(call);
      break;
    }
  }
  return true;
}

bool FakeStore::admit(const RouteEntry& route, Call& call) {
  call.now = nowMs();
  if (!route.auth) return true;
  std::string auth = call.req.get_header_value("Authorization");
  std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  if (state_.accounts.empty()) {
    call.me = &default_account_;
  } else if (auto it = state_.accounts.find(token); it != state_.accounts.end() && !token.empty()) {
    call.me = &it->second;
  } else {
    call.Fail(401, "unauthorized", "Sign in again.");
    return false;
  }
  return true;
}

// --- State helpers ---------------------------------------------------------

int64_t FakeStore::AddAccount(const std::string& token, const std::string& name, int64_t id) {
  std::unique_lock lock(mu_);
  if (id == 0) id = state_.next_id++;
  Account a;
  a.id = id;
  a.name = name;
  state_.accounts[token] = a;
  return id;
}

std::string FakeStore::PutBlob(std::string bytes) {
  std::string sha = codec::Sha256Hex(bytes);
  std::unique_lock lock(mu_);
  state_.blobs[sha] = std::move(bytes);
  return sha;
}

std::optional<std::string> FakeStore::Blob(const std::string& sha) {
  std::shared_lock lock(mu_);
  auto it = state_.blobs.find(sha);
  if (it == state_.blobs.end()) return std::nullopt;
  return it->second;
}

base::Json FakeStore::AddWorld(base::Json info, int64_t owner) {
  std::unique_lock lock(mu_);
  Folder f;
  f.owner = owner == 0 ? kDefaultAccount : owner;
  for (const char* key : {"name", "createdBy"}) {
    if (!info.contains(key)) info[key] = "";
  }
  if (!info.contains("head")) info["head"] = 0;
  if (!info.contains("createdAt")) info["createdAt"] = nowMs();
  if (!info.contains("shared")) info["shared"] = false;
  f.info = info;
  state_.folders[info.value("id", "")] = f;
  return info;
}

std::optional<FakeStore::Folder> FakeStore::GetFolder(const std::string& id) {
  std::shared_lock lock(mu_);
  auto it = state_.folders.find(id);
  if (it == state_.folders.end()) return std::nullopt;
  return it->second;
}

void FakeStore::SetHome(std::vector<std::string> urls, std::string pass, int64_t expires_ms) {
  std::unique_lock lock(mu_);
  state_.home = {{"urls", urls}, {"pass", pass}, {"expires", expires_ms}};
}

void FakeStore::SetHealth(std::string id) {
  std::unique_lock lock(mu_);
  state_.health_id = std::move(id);
}

void FakeStore::AddJoinCode(const std::string& code, const std::string& key,
                            const std::string& name) {
  std::unique_lock lock(mu_);
  state_.join_codes[code] = {{"key", key}, {"name", name}};
}

void FakeStore::AddGameToken(const std::string& game_token, const std::string& key) {
  std::lock_guard lock(mu_);
  state_.game_tokens[game_token] = key;
}

std::vector<base::Json> FakeStore::Near() {
  std::shared_lock lock(mu_);
  return state_.near;
}

// --- Gates and outages -------------------------------------------------------

bool FakeStore::Gate::WaitArrived(base::Duration within) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, within, [this] { return arrived_; });
}

void FakeStore::Gate::Let() {
  std::lock_guard lock(mu_);
  let_ = true;
  cv_.notify_all();
}

bool FakeStore::Gate::hold() {
  std::unique_lock lock(mu_);
  if (taken_) return false;
  taken_ = arrived_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return let_; });
  return true;
}

std::shared_ptr<FakeStore::Gate> FakeStore::Block(std::string method, std::string path_pattern) {
  auto gate = std::make_shared<Gate>();
  std::lock_guard lock(gates_mu_);
  gates_.push_back({std::move(method), std::regex(path_pattern), gate});
  return gate;
}

void FakeStore::holdAt(const httplib::Request& req) {
  std::vector<std::shared_ptr<Gate>> matching;
  {
    std::lock_guard lock(gates_mu_);
    for (const auto& b : gates_) {
      if (b.method == req.method && std::regex_match(req.path, b.pattern))
        matching.push_back(b.gate);
    }
  }
  for (const auto& gate : matching) {
    if (gate->hold()) return;
  }
}

void FakeStore::SetDown(bool down) { down_.store(down); }

base::Error FakeStore::AddAccounts(std::string_view text) {
  auto list = base::ParseJson(text);
  if (!list || !list->is_array()) return base::Error::New("accounts: not a JSON list");
  for (const base::Json& a : *list) {
    if (!a.is_object()) return base::Error::New("accounts: an entry is not an object");
    std::string token = base::GetString(a, "token"), name = base::GetString(a, "name");
    if (token.empty() || name.empty())
      return base::Error::New("accounts: an entry lacks \"token\" or \"name\"");
    const base::Json* id = a.contains("id") ? &a["id"] : nullptr;
    if (id && !id->is_number_integer())
      return base::Error::New("accounts: \"id\" of " + name + " is not a whole number");
    AddAccount(token, name, id ? id->get<int64_t>() : 0);
    if (std::string game = base::GetString(a, "gameToken"); !game.empty())
      AddGameToken(game, token);
  }
  return base::Error();
}

}  // namespace testkit
