#include <algorithm>

#include "base/strings.h"
#include "storage/storage.h"
#include "web/http.h"
#include "worldstore/client.h"

namespace storage {

const base::Error ErrNoInvite = base::Error::New("no invite");

namespace {

std::string withoutTrailingSlashes(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

// Reads at most limit + 1 bytes, so that the caller sees an answer that is
// too long without reading all of it.
base::Result<std::string> readUpTo(web::Response& r, size_t limit) {
  std::string out;
  char buf[16 << 10];
  while (out.size() <= limit) {
    ASSIGN_OR_RETURN(auto got, r.Read(buf, std::min(sizeof buf, limit + 1 - out.size())));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

}  // namespace

base::Result<Conn> Join(const base::Context& parent, std::string_view server,
                        std::string_view code) {
  const base::Context ctx = parent.WithTimeout(kJoinTimeout);
  base::Json body = base::Json::object();
  if (!code.empty()) body["code"] = std::string(code);
  web::Request req;
  req.method = "POST";
  req.url = withoutTrailingSlashes(server) + "/v1/join";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = web::Body::Bytes(base::DumpJson(body, base::JsonStyle::kCompact));
  auto resp = web::Client::Shared().Do(ctx, req);
  if (!resp) return base::Fail(base::Wrap(resp.error(), "join"));
  web::Response& r = **resp;

  if (r.status() == 404) {
    r.Close();
    return base::Fail(ErrNoInvite);
  }
  if (r.status() != 200) {
    auto text = readUpTo(r, 512);
    std::string said = text ? std::string(base::TrimSpace(base::Clip(*text, 512))) : std::string();
    r.Close();
    return base::Fail(base::Errorf("join: %s: %s", web::StatusLine(r).c_str(), said.c_str()));
  }
  auto text = readUpTo(r, kJoinAnswerLimit);
  r.Close();
  if (!text) return base::Fail(base::Wrap(text.error(), "join"));
  const base::Error bad = base::Error::New("join: bad answer");
  if (text->size() > kJoinAnswerLimit) return base::Fail(bad);
  auto answer = base::ParseJson(*text);
  if (!answer || !answer->is_object()) return base::Fail(bad);
  Conn c;
  c.Server = std::string(server);
  c.Key = base::GetString(*answer, "key");
  c.Name = base::GetString(*answer, "name");
  if (c.Key.empty()) return base::Fail(bad);
  return c;
}

base::Error Check(const base::Context& ctx, std::string_view server, std::string_view key) {
  worldsync::Client client;
  client.Server = std::string(server);
  client.Token = std::string(key);
  ASSIGN_OR_RETURN(auto worlds, client.Worlds(ctx));
  return {};
}

base::Error Link(const base::Context& ctx, const Conn& conn, std::string_view other_key) {
  web::Request req;
  req.method = "POST";
  req.url = withoutTrailingSlashes(conn.Server) + "/v1/link";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + conn.Key}};
  req.body = web::Body::Bytes(
      base::DumpJson(base::Json{{"key", std::string(other_key)}}, base::JsonStyle::kCompact));
  auto resp = web::Client::Shared().Do(ctx, req);
  if (!resp) return base::Wrap(resp.error(), "link");
  const int status = (*resp)->status();
  const std::string line = web::StatusLine(**resp);
  (*resp)->Close();
  if (status != 200) return base::Errorf("link: %s", line.c_str());
  return {};
}

base::Result<std::vector<worldsync::WorldInfo>> Elsewhere(const base::Context& ctx,
                                                          const Conn& conn) {
  worldsync::Client client;
  client.Server = conn.Server;
  client.Token = conn.Key;
  ASSIGN_OR_RETURN(auto list, client.Worlds(ctx));
  std::vector<worldsync::WorldInfo> out;
  for (auto& w : list.Worlds) {
    if (w.ID.starts_with("own-") && w.Head > 0 && w.Backup) out.push_back(std::move(w));
  }
  return out;
}

}  // namespace storage
