// The mod sets of launcher instances, cached by the instance's fingerprint,
// and the files they add to a world's copy.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.h"
#include "base/file.h"
#include "codec/hash.h"
#include "minipack/minipack_internal.h"
#include "minipack/services.h"

namespace minipack {
namespace {

constexpr size_t kPiece = 1 << 20;
constexpr base::Duration kSweepEvery = std::chrono::hours(24);
constexpr int64_t kTouchEvery = 24 * 3600 * 1000;  // ms

}  // namespace

base::Result<digests> hashFile(const std::string& path) {
  base::UniqueFd fd(base::OpenRetry(path.c_str(), O_RDONLY));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  codec::Hasher sha1(codec::HashKind::kSha1), sha256(codec::HashKind::kSha256),
      sha512(codec::HashKind::kSha512);
  std::string buf(kPiece, '\0');
  for (;;) {
    ASSIGN_OR_RETURN(size_t n, base::ReadSome(fd.get(), buf.data(), buf.size(), path));
    if (n == 0) break;
    std::string_view piece(buf.data(), n);
    sha1.Update(piece);
    sha256.Update(piece);
    sha512.Update(piece);
  }
  return digests{sha1.FinishHex(), sha256.FinishHex(), sha512.FinishHex()};
}

std::string fingerprint(const instance::Instance& inst, const std::vector<instance::File>& files) {
  std::string text = inst.Minecraft + " " + inst.Loader + " " + inst.LoaderVer + "\n";
  for (const instance::File& f : files) {
    auto st = base::Stat(f.Path);
    if (!st) continue;
    text += f.Rel + " " + std::to_string(st->size) + " " + std::to_string(st->mtime_ns) + "\n";
  }
  return codec::Sha256Hex(text).substr(0, 24);
}

base::Result<std::map<std::string, File>> Builder::byHash(const base::Context& ctx,
                                                          const std::vector<Local>& files) {
  std::map<std::string, File> out;
  if (files.empty()) return out;
  const std::string api = API.empty() ? std::string(kModrinthAPI) : API;
  base::Json body = {{"algorithm", "sha512"}, {"hashes", base::Json::array()}};
  for (const Local& l : files) body["hashes"].push_back(l.SHA512);
  ASSIGN_OR_RETURN(std::string raw, request(ctx, "POST", api + "/version_files", &body));
  ASSIGN_OR_RETURN(base::Json answer, base::ParseJson(raw));
  if (!answer.is_object()) return base::Fail(base::Error::New("json: the versions are not a map"));
  std::map<std::string, version> found;
  std::vector<std::string> ids;
  for (const auto& [hash, j] : answer.items()) {
    ASSIGN_OR_RETURN(version v, parseVersion(j));
    if (!v.project_id.empty() && std::find(ids.begin(), ids.end(), v.project_id) == ids.end()) {
      ids.push_back(v.project_id);
    }
    found.emplace(hash, std::move(v));
  }
  std::map<std::string, minipack::project> projects;
  if (!ids.empty()) {
    std::string list = base::DumpJson(base::Json(ids), base::JsonStyle::kCompact);
    ASSIGN_OR_RETURN(std::string praw,
                     request(ctx, "GET", api + "/projects?ids=" + web::QueryEscape(list), nullptr));
    ASSIGN_OR_RETURN(base::Json pj, base::ParseJson(praw));
    if (!pj.is_array()) return base::Fail(base::Error::New("json: the projects are not a list"));
    for (const auto& x : pj) {
      ASSIGN_OR_RETURN(minipack::project p, parseProject(x));
      projects[p.id] = p;
    }
  }
  for (const auto& [hash, v] : found) {
    minipack::project p;
    if (auto it = projects.find(v.project_id); it != projects.end()) {
      p = it->second;
    } else {
      p.id = p.slug = v.project_id;
    }
    for (const versionFile& vf : v.files) {
      auto h = vf.hashes.find("sha512");
      if (h == vf.hashes.end() || h->second != hash) continue;
      File f;
      f.Project = v.project_id;
      f.Slug = p.slug;
      f.Title = p.title;
      f.Version = v.id;
      f.Number = v.version_number;
      f.Filename = vf.filename;
      f.URL = vf.url;
      f.SHA512 = hash;
      if (auto s1 = vf.hashes.find("sha1"); s1 != vf.hashes.end()) f.SHA1 = s1->second;
      f.Size = vf.size;
      f.Client = "required";
      f.Server = p.server_side;
      f.Why = "in the instance";
      out[hash] = std::move(f);
    }
  }
  return out;
}

base::Result<std::pair<Pack, bool>> Builder::fromInstance(const base::Context& ctx,
                                                          const instance::Instance& inst) {
  Pack pack;
  pack.Title = inst.Name;
  pack.Minecraft = inst.Minecraft;
  pack.Loader = inst.Loader;
  pack.LoaderVer = inst.LoaderVer;
  pack.From = "prism";

  std::vector<Local> mods;
  for (const instance::File& f : inst.Mods()) {
    ASSIGN_OR_RETURN(digests d, hashFile(f.Path));
    mods.push_back({f.Rel, f.Path, f.Size, d.SHA1, d.SHA256, d.SHA512});
  }
  bool answered = true;
  std::map<std::string, File> known;
  if (auto got = byHash(ctx, mods)) {
    known = std::move(*got);
  } else {
    logf("finding %s's mods on Modrinth: %s", inst.Name.c_str(), got.error().text().c_str());
    answered = false;
  }
  std::vector<const Local*> kept;
  buildState st{
      .minecraft = inst.Minecraft, .loader = inst.Loader, .have = {}, .banned = {}, .needs = {}};
  for (const Local& m : mods) {
    auto it = known.find(m.SHA512);
    if (it == known.end()) {
      kept.push_back(&m);
      continue;
    }
    File f = it->second;
    f.Filename = base::BaseName(m.Rel);
    f.SHA256 = m.SHA256;
    st.have.insert(f.Project);
    pack.Files.push_back(std::move(f));
  }
  if (answered && !inst.Loader.empty()) {
    for (const Extra& e : Always) addExtra(ctx, pack, st, e);
  }
  for (const Local* m : kept) pack.Kept.push_back({m->Rel, m->SHA256, m->Size});
  for (const instance::File& f : inst.Settings()) {
    auto sha = codec::HashFileHex(f.Path, codec::HashKind::kSha256);
    if (sha) pack.Kept.push_back({f.Rel, *sha, f.Size});
  }
  return std::make_pair(std::move(pack), answered);
}

void BackupExtras::sweep(base::Time now) {
  if (swept_ && now - *swept_ < kSweepEvery) return;
  swept_ = now;
  auto entries = base::ReadDir(Cache);
  if (!entries) return;
  const int64_t cutoff = base::UnixMillis(now) -
                         std::chrono::duration_cast<std::chrono::milliseconds>(KeepFor).count();
  for (const base::FileInfo& e : *entries) {
    if (!e.is_regular() || !e.name.ends_with(".json")) continue;
    if (e.mtime_ms < cutoff) ::unlink(base::JoinPath(Cache, e.name).c_str());
  }
}

std::map<std::string, std::string> BackupExtras::For(const base::Context& ctx,
                                                     const std::string& world) {
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> out;
  auto inst = instance::Of(world);
  if (!inst) return out;
  std::vector<instance::File> files = inst->Mods();
  std::vector<instance::File> settings = inst->Settings();
  files.insert(files.end(), settings.begin(), settings.end());
  const std::string key = fingerprint(*inst, files);
  const std::string main = base::JoinPath(Cache, key + ".json");
  const base::Time now = ctx.clock().Now();

  std::string record;
  Pack pack;
  if (auto cached = Load(main)) {
    pack = std::move(*cached);
    record = main;
    // In use, so the sweep keeps it; touched at most daily, since the
    // record also travels with copies.
    if (auto st = base::Stat(main); st && base::UnixMillis(now) - st->mtime_ms > kTouchEvery) {
      IGNORE_ERROR(base::SetMtime(main, base::UnixMillis(now)));
    }
  } else {
    auto built = Builder.fromInstance(ctx, *inst);
    if (!built) {
      if (Log) Log->Printf("instance %s: %s", inst->Name.c_str(), built.error().text().c_str());
      return out;
    }
    if (!base::MakeDirs(Cache).ok()) return out;
    pack = std::move(built->first);
    record = built->second ? main : base::JoinPath(Cache, key + "-again.json");
    if (!pack.Save(record).ok()) return out;
    IGNORE_ERROR(base::SetMtime(record, base::UnixMillis(now)));
  }
  sweep(now);

  std::map<std::string, const instance::File*> by_rel;
  for (const instance::File& f : files) by_rel.emplace(f.Rel, &f);
  out[PackFile] = record;
  for (const File& f : pack.Files) {
    if (auto it = by_rel.find("mods/" + f.Filename); it != by_rel.end()) {
      out["veltrin-pack/mods/" + f.Filename] = it->second->Path;
    }
  }
  for (const minipack::Kept& k : pack.Kept) {
    if (auto it = by_rel.find(k.Path); it != by_rel.end()) {
      out["veltrin-pack/" + k.Path] = it->second->Path;
    }
  }
  return out;
}

}  // namespace minipack
