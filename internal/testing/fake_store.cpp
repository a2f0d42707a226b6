#include "testing/fake_store.h"

#include <strings.h>

#include <algorithm>
#include <thread>

#include "codec/hash.h"

namespace testkit {

std::string StoreRequest::Header(const std::string& name) const {
  auto it = headers.find(name);  // httplib's headers compare without regard to case
  return it == headers.end() ? "" : it->second;
}

std::string StoreRequest::Param(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}

base::Json StoreRequest::Json() const {
  auto j = base::ParseJson(body);
  return j ? *j : base::Json();
}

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

FakeStore::FakeStore() : clock_(&base::RealClock()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  auto& routes = server_.routes();
  routes.Get(".*", handler);
  routes.Post(".*", handler);
  routes.Put(".*", handler);
  routes.Delete(".*", handler);
  routes.Patch(".*", handler);
  addRoutes();
}

FakeStore::~FakeStore() {
  {
    std::lock_guard lock(rec_mu_);
    stopping_ = true;
  }
  rec_cv_.notify_all();
  server_.Stop();
}

base::Error FakeStore::Start(int port) { return server_.Start(port); }

std::string FakeStore::url() const { return server_.url(); }

void FakeStore::Route(std::string method, std::string pattern, Handler handler, bool auth) {
  std::lock_guard lock(mu_);
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), auth});
}

void FakeStore::SetClock(base::Clock& clock) {
  std::lock_guard lock(mu_);
  clock_ = &clock;
}

void FakeStore::SetPackApplier(PackApplier f) {
  std::lock_guard lock(mu_);
  pack_applier_ = std::move(f);
}

void FakeStore::SetPackMaker(PackMaker f) {
  std::lock_guard lock(mu_);
  pack_maker_ = std::move(f);
}

int64_t FakeStore::nowMs() { return base::UnixMillis(clock_->Now()); }

// --- Recording ---------------------------------------------------------------

std::vector<StoreRequest> FakeStore::Requests() const {
  std::lock_guard lock(rec_mu_);
  return requests_;
}

std::vector<StoreRequest> FakeStore::Requests(std::string_view method,
                                              std::string_view path_pattern) const {
  std::regex re{std::string(path_pattern)};
  std::vector<StoreRequest> out;
  std::lock_guard lock(rec_mu_);
  for (const auto& r : requests_) {
    if (r.method == method && std::regex_match(r.path, re)) out.push_back(r);
  }
  return out;
}

void FakeStore::ClearRequests() {
  std::lock_guard lock(rec_mu_);
  requests_.clear();
}

bool FakeStore::WaitForRequests(size_t n, std::string_view method, std::string_view path_pattern,
                                base::Duration real_timeout) const {
  std::regex re{std::string(path_pattern)};
  std::unique_lock lock(rec_mu_);
  return rec_cv_.wait_for(lock, real_timeout, [&] {
    return std::count_if(requests_.begin(), requests_.end(), [&](const StoreRequest& r) {
             return r.method == method && std::regex_match(r.path, re);
           }) >= static_cast<std::ptrdiff_t>(n);
  });
}

// --- Faults ------------------------------------------------------------------

void FakeStore::Script(std::string method, std::string path_pattern, Fault fault, int times) {
  std::lock_guard lock(rec_mu_);
  faults_.push_back({std::move(method), std::regex(path_pattern), std::move(fault), times});
}

void FakeStore::FailNext(std::string method, std::string path_pattern, int status, std::string body,
                         int times) {
  Script(std::move(method), std::move(path_pattern),
         {Fault::Kind::kStatus, status, std::move(body)}, times);
}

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

void FakeStore::Stall(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kStall, 0, {}}, times);
}

void FakeStore::StallBody(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kStallBody, 0, {}}, times);
}

void FakeStore::Cut(std::string method, std::string path_pattern, int times) {
  Script(std::move(method), std::move(path_pattern), {Fault::Kind::kCut, 0, {}}, times);
}

void FakeStore::ReleaseStalls() {
  {
    std::lock_guard lock(rec_mu_);
    release_generation_++;
  }
  rec_cv_.notify_all();
}

std::optional<Fault> FakeStore::takeFault(const std::string& method, const std::string& path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method != method || !std::regex_match(path, it->pattern)) continue;
    Fault f = it->fault;
    if (--it->times <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void FakeStore::waitForRelease(uint64_t generation) {
  std::unique_lock lock(rec_mu_);
  rec_cv_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
}

// --- Serving -----------------------------------------------------------------

void FakeStore::serve(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  uint64_t generation;
  {
    std::lock_guard lock(rec_mu_);
    StoreRequest r;
    r.method = req.method;
    r.path = req.path;
    r.query = {req.params.begin(), req.params.end()};
    r.headers = req.headers;
    r.body = req.body;
    std::string te = req.get_header_value("Transfer-Encoding");
    r.chunked = strcasestr(te.c_str(), "chunked") != nullptr;
    requests_.push_back(std::move(r));
    fault = takeFault(req.method, req.path);
    generation = release_generation_;
  }
  rec_cv_.notify_all();

  if (fault && fault->kind == Fault::Kind::kStatus) {
    res.status = fault->status;
    bool json = !fault->body.empty() && fault->body.front() == '{';
    res.set_content(fault->body, json ? "application/json" : "text/plain");
    return;
  }
  if (fault && fault->kind == Fault::Kind::kStall) waitForRelease(generation);

  {
    std::lock_guard lock(mu_);
    const RouteEntry* route = nullptr;
    std::smatch m;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method == req.method && std::regex_match(req.path, m, it->pattern)) {
        route = &*it;
        break;
      }
    }
    Call call{req, res, {}, *this, state_, nullptr, nowMs()};
    if (!route) {
      call.Fail(404, "not_found", "No such route.");
      return;
    }
    for (size_t i = 1; i < m.size(); i++) call.params.push_back(m[i].str());
    if (route->auth) {
      std::string auth = req.get_header_value("Authorization");
      std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
      if (state_.accounts.empty()) {
        call.me = &default_account_;
      } else if (auto it = state_.accounts.find(token);
                 it != state_.accounts.end() && !token.empty()) {
        call.me = &it->second;
      } else {
        call.Fail(401, "unauthorized", "Sign in again.");
        return;
      }
    }
    route->handler(call);
  }

  if (fault && (fault->kind == Fault::Kind::kCut || fault->kind == Fault::Kind::kStallBody)) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string type = res.get_header_value("Content-Type");
    bool stall = fault->kind == Fault::Kind::kStallBody;
    res.set_content_provider(
        body->size(), type.empty() ? "application/octet-stream" : type,
        [this, body, stall, generation](size_t offset, size_t, httplib::DataSink& sink) {
          size_t half = body->size() / 2;
          if (offset < half) {
            sink.write(body->data() + offset, half - offset);
            return true;
          }
          if (stall) waitForRelease(generation);
          return false;  // the connection closes before the rest
        });
  }
}

// --- State helpers ---------------------------------------------------------

int64_t FakeStore::AddAccount(const std::string& token, const std::string& name, int64_t id) {
  std::lock_guard lock(mu_);
  if (id == 0) id = state_.next_id++;
  Account a;
  a.id = id;
  a.name = name;
  state_.accounts[token] = a;
  return id;
}

std::string FakeStore::PutBlob(std::string bytes) {
  std::string sha = codec::Sha256Hex(bytes);
  std::lock_guard lock(mu_);
  state_.blobs[sha] = std::move(bytes);
  return sha;
}

std::optional<std::string> FakeStore::Blob(const std::string& sha) {
  std::lock_guard lock(mu_);
  auto it = state_.blobs.find(sha);
  if (it == state_.blobs.end()) return std::nullopt;
  return it->second;
}

base::Json FakeStore::AddWorld(base::Json info, int64_t owner) {
  std::lock_guard lock(mu_);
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
  std::lock_guard lock(mu_);
  auto it = state_.folders.find(id);
  if (it == state_.folders.end()) return std::nullopt;
  return it->second;
}

void FakeStore::SetHome(std::vector<std::string> urls, std::string pass, int64_t expires_ms) {
  std::lock_guard lock(mu_);
  state_.home = {{"urls", urls}, {"pass", pass}, {"expires", expires_ms}};
}

void FakeStore::SetHealth(std::string id) {
  std::lock_guard lock(mu_);
  state_.health_id = std::move(id);
}

void FakeStore::AddJoinCode(const std::string& code, const std::string& key,
                            const std::string& name) {
  std::lock_guard lock(mu_);
  state_.join_codes[code] = {{"key", key}, {"name", name}};
}

}  // namespace testkit
