// Blob transfers: PUT and GET /v1/blobs/<sha256>, at the world store or at
// the file store at home.
#include <string>

#include "codec/hash.h"
#include "worldstore/client.h"
#include "worldstore/transport_internal.h"

namespace worldsync {
namespace {

// Hashes name the blob in the path; anything else must never shape a request.
base::Error checkHash(std::string_view hash) {
  if (codec::IsLowerHex(hash, 64)) return {};
  return base::Errorf("blob hash %s isn't a SHA-256", base::Quote(hash).c_str());
}

base::Error checkPut(std::string_view hash, std::string_view base_hash, std::string_view kind) {
  RETURN_IF_ERROR(checkHash(hash));
  if (!base_hash.empty()) RETURN_IF_ERROR(checkHash(base_hash));
  if (kind != kBodyFull && kind != kBodyZstd && kind != kBodyPack) {
    return base::Errorf("unknown body kind %s", base::Quote(kind).c_str());
  }
  return {};
}

}  // namespace

base::Error putBlobAt(const base::Context& ctx, const Client& c, std::string_view hash,
                      std::string_view base_hash, std::string_view kind, int64_t size,
                      web::Body body) {
  RETURN_IF_ERROR(checkPut(hash, base_hash, kind));
  Query query;
  if (!base_hash.empty()) query.emplace_back("base", std::string(base_hash));
  if (body.kind == web::Body::Kind::kStream) {
    // A whole file has its size as length; a zstd stream is compressed while
    // it is sent, so its length is not known: chunked.
    body.length = kind == kBodyFull ? size : (kind == kBodyZstd ? -1 : body.length);
  }
  web::Headers headers = {
      {"X-Gravelin-Body", std::string(kind)},
      {"X-Gravelin-Size", std::to_string(size)},
      {"Content-Type", "application/octet-stream"},
  };
  ASSIGN_OR_RETURN(auto resp, do_(ctx, c, "PUT", "/v1/blobs/" + std::string(hash), query, headers,
                                  std::move(body)));
  char buf[16 << 10];
  base::Error err;
  while (true) {
    auto got = (resp)->Read(buf, sizeof buf);
    if (!got) {
      err = got.error();
      break;
    }
    if (*got == 0) break;
  }
  (resp)->Close();
  return err;
}

base::Error putBlob(const base::Context& ctx, const Client& c, std::string_view hash,
                    std::string_view base_hash, std::string_view kind, int64_t size,
                    web::Body body) {
  // Bad arguments fail here, before they could count as a failure at home.
  RETURN_IF_ERROR(checkPut(hash, base_hash, kind));
  std::optional<Client> at_home = atHome(ctx, c);
  if (!at_home) return putBlobAt(ctx, c, hash, base_hash, kind, size, std::move(body));
  base::Error err = putBlobAt(ctx, *at_home, hash, base_hash, kind, size, std::move(body));
  if (err.ok()) return {};
  // The caller's own end is no failure of the home store: it stays, and the
  // cancel or time-out reaches the caller unchanged.
  if (ctx.Done()) return err;
  if (const HTTPError* e = err.As<HTTPError>(); e && e->Status == 422) return err;
  logger(c).Info("file store at home didn't take a file; going the long way",
                 {{"err", err.text()}});
  awayFromHome(c);
  // A plain error, not the home store's answer, so that retry tries again
  // (at the world store) even after a 4xx at home.
  return base::Error::New("at home: " + err.text());
}

base::Result<Blob> getBlobAt(const base::Context& ctx, const Client& c, std::string_view hash,
                             std::string_view have_hash) {
  if (base::Error err = checkHash(hash); !err.ok()) return base::Fail(err);
  Query query;
  if (!have_hash.empty()) {
    if (base::Error err = checkHash(have_hash); !err.ok()) return base::Fail(err);
    query.emplace_back("have", std::string(have_hash));
  }
  auto resp =
      do_(ctx, c, "GET", "/v1/blobs/" + std::string(hash), query, {{"X-Gravelin-Accept", "zstd"}});
  if (!resp) return base::Fail(resp.error());
  Blob blob;
  blob.Kind = (*resp)->Header("X-Gravelin-Body");
  if (blob.Kind.empty()) blob.Kind = kBodyFull;
  blob.Body = std::move(*resp);
  return blob;
}

base::Result<Blob> getBlob(const base::Context& ctx, const Client& c, std::string_view hash,
                           std::string_view have_hash) {
  if (base::Error err = checkHash(hash); !err.ok()) return base::Fail(err);
  if (!have_hash.empty()) {
    if (base::Error err = checkHash(have_hash); !err.ok()) return base::Fail(err);
  }
  if (std::optional<Client> at_home = atHome(ctx, c)) {
    auto blob = getBlobAt(ctx, *at_home, hash, have_hash);
    if (blob || ctx.Done()) return blob;
    logger(c).Info("file store at home didn't give a file; going the long way",
                   {{"err", blob.error().text()}});
    awayFromHome(c);
  }
  return getBlobAt(ctx, c, hash, have_hash);
}

}  // namespace worldsync
