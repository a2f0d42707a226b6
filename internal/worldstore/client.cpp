#include "worldstore/client.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "worldstore/records_internal.h"
#include "worldstore/transport_internal.h"

namespace worldsync {

using namespace std::chrono_literals;
namespace {

// The most of an error answer that is read.
constexpr size_t kErrorBodyLimit = 4 << 20;
// The most of a JSON answer that is read.
constexpr size_t kAnswerLimit = 256 << 20;

std::string trimSpace(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return std::string(s.substr(a, b - a));
}

void setHeader(web::Headers& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) {
    return h.first.size() == name.size() &&
           strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
  headers.emplace_back(std::string(name), std::move(value));
}

// Reads up to limit bytes; a read failure keeps what arrived.
std::string readPrefix(base::Reader& r, size_t limit) {
  std::string out;
  char buf[64 << 10];
  while (out.size() < limit) {
    auto got = r.Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!got || *got == 0) break;
    out.append(buf, *got);
  }
  return out;
}

// The keys of an error body; false when the bytes are not one (not a JSON
// object, or a key of the wrong type).
bool errorBody(std::string_view body, HTTPError& e) {
  auto parsed = base::ParseJson(body);
  if (!parsed || !parsed->is_object()) return false;
  const base::Json& j = *parsed;
  for (auto [key, out] : {std::pair{"error", &e.Code}, std::pair{"message", &e.Message}}) {
    const base::Json* v = base::Field(j, key);
    if (v && !v->is_null() && !v->is_string()) return false;
    if (v && v->is_string()) *out = v->get<std::string>();
  }
  if (!StringsFromJson(j, "missing", e.Missing).ok()) return false;
  if (const base::Json* host = base::Field(j, "host"); host && !host->is_null()) {
    worldsync::Host h;
    if (!FromJson(*host, h).ok()) return false;
    e.Host = std::move(h);
  }
  return true;
}

HTTPError errorFromAnswer(web::Response& resp) {
  HTTPError e;
  e.Status = resp.status();
  std::string body = readPrefix(resp, kErrorBodyLimit);
  resp.Close();
  if (!errorBody(body, e)) {
    e.Code.clear();
    e.Missing.clear();
    e.Host.reset();
    e.Message = trimSpace(body);
  }
  return e;
}

}  // namespace

std::string HTTPError::Error() const {
  return base::Sprintf("server: %d %s: %s", Status, Code.c_str(), Message.c_str());
}

base::Error HTTPError::ToError() const { return base::Error::WithPayload(*this, Error()); }

bool IsFilesAway(const base::Error& err) {
  const HTTPError* e = err.As<HTTPError>();
  return e && e->Status == 503 && e->Code == "files_away";
}

base::Error retry(const base::Context& ctx, const std::function<base::Error()>& call) {
  constexpr int kTries = 6;
  base::Error err;
  for (int i = 0; i < kTries; i++) {
    err = call();
    if (err.ok()) return {};
    if (i == kTries - 1) break;
    if (const HTTPError* e = err.As<HTTPError>(); e && e->Status < 500) return err;
    if (i >= 1 && IsFilesAway(err)) return err;
    if (ctx.Done()) return ctx.Err();
    if (!ctx.Sleep(base::Duration(500ms) * (1 << i))) return ctx.Err();
  }
  return err;
}

size_t workers(const Client& c) { return c.Parallel > 0 ? static_cast<size_t>(c.Parallel) : 4; }

base::Logger& logger(const Client& c) {
  static const std::shared_ptr<base::Logger> discard = base::Logger::Discard();
  return c.Log ? *c.Log : *discard;
}

base::Result<std::unique_ptr<web::Response>> do_(const base::Context& ctx, const Client& c,
                                                 std::string_view method, std::string_view path,
                                                 const Query& query, const web::Headers& headers,
                                                 web::Body body) {
  web::Request req;
  req.method = std::string(method);
  std::string_view server = c.Server;
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  req.url = std::string(server) + std::string(path);
  if (!query.empty()) req.url += "?" + web::FormEncode(query);

  req.headers = headers;
  setHeader(req.headers, "Authorization", "Bearer " + c.Token);
  setHeader(req.headers, "X-Gravelin-Mods", "1");
  if (!c.PC.empty()) setHeader(req.headers, "X-Gravelin-Pc", c.PC);
  req.body = std::move(body);
  req.stall_timeout = c.StallTimeout;

  web::Client& http = c.HTTP ? *c.HTTP : web::Client::Shared();
  ASSIGN_OR_RETURN(auto resp, http.Do(ctx, std::move(req)));
  if (resp->status() >= 300) return base::Fail(errorFromAnswer(*resp).ToError());
  return resp;
}

namespace {

base::Error callJSON(const base::Context& ctx, const Client& c, std::string_view method,
                     std::string_view path, const Query& query, const web::Headers& headers,
                     web::Body body, base::Json* answer) {
  web::Headers all = headers;
  if (body.kind != web::Body::Kind::kNone) setHeader(all, "Content-Type", "application/json");
  ASSIGN_OR_RETURN(auto resp, do_(ctx, c, method, path, query, all, std::move(body)));
  web::Response& r = *resp;
  base::Error err;
  if (answer) {
    auto value = base::ReadJson(r, kAnswerLimit);
    if (value) {
      *answer = std::move(*value);
    } else {
      err = value.error();
    }
  } else {
    char buf[64 << 10];
    while (true) {
      auto got = r.Read(buf, sizeof buf);
      if (!got) {
        err = got.error();
        break;
      }
      if (*got == 0) break;
    }
  }
  r.Close();
  return err;
}

}  // namespace

base::Error doJSON(const base::Context& ctx, const Client& c, std::string_view method,
                   std::string_view path, const Query& query, const web::Headers& headers,
                   const base::Json* request, base::Json* answer) {
  web::Body body;
  if (request) body = web::Body::Bytes(base::DumpJson(*request, base::JsonStyle::kCompact));
  return callJSON(ctx, c, method, path, query, headers, std::move(body), answer);
}

base::Error doJSONText(const base::Context& ctx, const Client& c, std::string_view method,
                       std::string_view path, const Query& query, const web::Headers& headers,
                       web::Body request, base::Json* answer) {
  return callJSON(ctx, c, method, path, query, headers, std::move(request), answer);
}

base::Error doJSONTextRaw(const base::Context& ctx, const Client& c, std::string_view method,
                          std::string_view path, const Query& query, const web::Headers& headers,
                          web::Body request, std::string* answer) {
  web::Headers all = headers;
  setHeader(all, "Content-Type", "application/json");
  ASSIGN_OR_RETURN(auto resp, do_(ctx, c, method, path, query, all, std::move(request)));
  auto text = base::ReadAll(*resp, kAnswerLimit);
  resp->Close();
  if (!text) return text.error();
  *answer = std::move(*text);
  return {};
}

}  // namespace worldsync
