#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <set>
#include <thread>

#include "base/datafiles.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "codec/zip.h"
#include "minipack/services.h"
#include "ourmod/fabricjar.h"
#include "ourmod/neoforgejar.h"

namespace pack {
namespace {

namespace files = base::datafiles;

constexpr int kParallel = 12;
constexpr int kTriesPerAddress = 3;
constexpr size_t kPiece = 64 << 10;
constexpr base::Duration kDefaultTimeout = std::chrono::seconds(300);
constexpr size_t kVersionListMax = 32 << 20;
constexpr size_t kIndexMax = 64 << 20;
constexpr uint64_t kOverrideMax = 256 << 20;
constexpr size_t kRecordMax = 64 << 10;
constexpr size_t kOurModMax = 16 << 20;
// No file of a modpack comes near this; a bigger size is a broken index.
constexpr int64_t kFileSizeMax = int64_t{4} << 30;

const std::string_view kLeftOutPrefixes[] = {"CrashAssistant-"};

std::string Str(std::string_view s) { return std::string(s); }

bool EqualFoldHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ToLowerASCII(a) == base::ToLowerASCII(b);
}

bool IsHex(std::string_view s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// With an empty SHA-512 the file only has to exist.
bool HashOK(const std::string& path, std::string_view sha512) {
  if (sha512.empty()) return base::Exists(path);
  auto got = codec::HashFileHex(path, codec::HashKind::kSha512);
  return got && EqualFoldHex(*got, sha512);
}

base::Error WriteAtomic(const std::string& path, std::string_view data) {
  RETURN_IF_ERROR(base::MakeDirs(base::DirName(path)));
  return base::WriteFileAtomic(path, data, base::kSharedFile);
}

// The ids of bad.json; entries decoded before a fault count.
class IdCollector {
 public:
  using number_integer_t = base::Json::number_integer_t;
  using number_unsigned_t = base::Json::number_unsigned_t;
  using number_float_t = base::Json::number_float_t;
  using string_t = base::Json::string_t;
  using binary_t = base::Json::binary_t;

  std::vector<std::string> ids;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t& v) {
    if (depth_ == 1 && top_array_) ids.push_back(v);
    return true;
  }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return ++depth_ <= 64; }
  bool key(string_t&) { return true; }
  bool end_object() {
    depth_--;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) top_array_ = true;
    return ++depth_ <= 64;
  }
  bool end_array() {
    depth_--;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  int depth_ = 0;
  bool top_array_ = false;
};

std::vector<std::string> ParseIds(std::string_view text) {
  IdCollector c;
  try {
    base::Json::sax_parse(text.begin(), text.end(), &c, nlohmann::detail::input_format_t::json,
                          /*strict=*/false);
  } catch (const std::exception&) {
  }
  return c.ids;
}

// A path of the pack's index as the pack means it: "/" separated, cleaned.
std::string CleanIndexPath(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return base::CleanPath(p);
}

bool Strange(const std::string& clean) {
  return clean == "." || clean == ".." || clean.starts_with("../") || clean.starts_with("/") ||
         clean.find(':') != std::string::npos;
}

// Names that are used as file names under the data folder.
bool SafeName(std::string_view s) {
  return !s.empty() && s[0] != '.' && s.find_first_of("/\\:") == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Whether a file holds exactly the bytes of a ZIP entry (read in pieces).
bool SameAsEntry(const std::string& path, codec::ZipReader& zip, const codec::ZipEntry& e) {
  auto info = base::Stat(path);
  if (!info || !info->is_regular() || static_cast<uint64_t>(info->size) != e.size) return false;
  auto r = zip.Open(e.index, kOverrideMax);
  if (!r) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string a(kPiece, '\0'), b(kPiece, '\0');
  bool same = true;
  uint64_t seen = 0;
  while (same) {
    auto got = (*r)->Read(a.data(), a.size());
    if (!got) {
      same = false;
      break;
    }
    if (*got == 0) break;
    size_t have = 0;
    while (have < *got) {
      ssize_t n = ::read(fd, b.data() + have, *got - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    same = have == *got && std::memcmp(a.data(), b.data(), have) == 0;
    seen += *got;
  }
  ::close(fd);
  return same && seen == e.size;
}

}  // namespace

struct Installer::Release {
  std::string id;
  std::string number;
  std::string archive_url;
  std::string archive_name;
  std::string archive_sha512;
  bool has_archive = false;
};

struct Installer::Job {
  std::vector<std::string> urls;
  std::string dest;
  std::string sha512;
  int64_t size = 0;
};

bool OurModFits(std::string_view minecraft) {
  return minecraft == "26.2" || minecraft.starts_with("26.2.");
}

std::optional<std::string_view> HelperFor(std::string_view loader, std::string_view minecraft) {
  if (loader == "neoforge" && minecraft == "1.21.1") return ourmod::NeoForgeJar();
  if (loader == "fabric" && OurModFits(minecraft)) return ourmod::FabricJar();
  return std::nullopt;
}

bool LeftOut(std::string_view filename) {
  return std::any_of(std::begin(kLeftOutPrefixes), std::end(kLeftOutPrefixes),
                     [&](std::string_view p) { return filename.starts_with(p); });
}

std::string Installer::dir() const { return base::JoinPath(Data, files::kPack); }

std::string Installer::ModsDir() const { return base::JoinPath(Data, files::kPackMods); }

void Installer::logf(const char* fmt, ...) const {
  if (!Log) return;
  va_list args;
  va_start(args, fmt);
  std::string line = base::Vsprintf(fmt, args);
  va_end(args);
  Log(line);
}

std::optional<State> Installer::Installed() const {
  std::string text = base::ReadStateFile(base::JoinPath(Data, files::kPackState), 1 << 20);
  auto j = base::ParseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  State s;
  s.Version = base::GetString(*j, "version");
  s.VersionID = base::GetString(*j, "versionId");
  s.Minecraft = base::GetString(*j, "minecraft");
  s.Loader = base::GetString(*j, "loader");
  s.Overrides = base::GetString(*j, "overrides");
  if (!s.valid()) return std::nullopt;
  return s;
}

bool Installer::HasOurMod() const { return base::Exists(base::JoinPath(ModsDir(), kOurModFile)); }

base::Error Installer::MarkBad(const std::string& version_id) {
  std::string path = base::JoinPath(Data, files::kPackBad);
  std::vector<std::string> ids = ParseIds(base::ReadStateFile(path, 1 << 20));
  if (std::find(ids.begin(), ids.end(), version_id) != ids.end()) return {};
  base::Json out = base::Json::array();
  out.push_back(version_id);
  for (const auto& id : ids) out.push_back(id);
  IGNORE_ERROR(base::MakeDirs(dir()));
  return base::WriteFileAtomic(path, base::DumpJson(out, base::JsonStyle::kCompact));
}

base::Result<std::unique_ptr<web::Response>> Installer::get(const base::Context& parent,
                                                            const std::string& url) const {
  web::Client& client = HTTP ? *HTTP : web::Client::Shared();
  base::Context ctx = HTTP ? parent : parent.WithTimeout(kDefaultTimeout);
  web::Request req;
  req.url = url;
  req.headers = {{"User-Agent", Str(minipack::kUserAgent)}};
  ASSIGN_OR_RETURN(auto resp, client.Do(ctx, req));
  if (resp->status() != 200) {
    resp->Close();
    return base::Fail(base::Errorf("%s: %s", url.c_str(), web::StatusLine(*resp).c_str()));
  }
  return resp;
}

base::Result<Installer::Release> Installer::latest(const base::Context& ctx) const {
  std::string api = API.empty() ? Str(minipack::kModrinthAPI) : API;
  std::string url = api + "/project/" + Str(kProject) +
                    "/version?loaders=" + web::QueryEscape(R"(["fabric"])") +
                    "&include_changelog=false";
  ASSIGN_OR_RETURN(auto resp, get(ctx, url));
  ASSIGN_OR_RETURN(std::string body, resp->ReadAll(kVersionListMax));
  ASSIGN_OR_RETURN(base::Json list, base::ParseJson(body));
  if (!list.is_array()) return base::Fail(base::Error::New("json: the version list isn't a list"));
  std::set<std::string> bad;
  for (auto& id : ParseIds(base::ReadStateFile(base::JoinPath(Data, files::kPackBad), 1 << 20))) {
    bad.insert(id);
  }
  for (const base::Json& v : list) {
    if (base::GetString(v, "version_type") != "release") continue;
    Release r;
    r.id = base::GetString(v, "id");
    if (bad.count(r.id)) continue;
    r.number = base::GetString(v, "version_number");
    if (const base::Json* files = base::Field(v, "files"); files && files->is_array()) {
      for (const base::Json& f : *files) {
        std::string name = base::GetString(f, "filename");
        if (!name.ends_with(".mrpack")) continue;
        if (r.has_archive && !base::GetBool(f, "primary")) continue;
        r.has_archive = true;
        r.archive_name = name;
        r.archive_url = base::GetString(f, "url");
        const base::Json* hashes = base::Field(f, "hashes");
        r.archive_sha512 = hashes ? base::GetString(*hashes, "sha512") : "";
      }
    }
    return r;
  }
  return base::Fail(base::Error::New("no release of the pack"));
}

Ensured Installer::Ensure(const base::Context& ctx, const Progress& progress) {
  // A second call waits for the first, then finds everything in place.
  std::lock_guard lock(ensure_mu_);
  return ensureLocked(
      ctx, progress ? progress : [](int64_t, int64_t) {});
}

Ensured Installer::ensureLocked(const base::Context& ctx, const Progress& progress) {
  std::optional<State> installed = Installed();
  State before = installed.value_or(State{});
  auto fail = [&](base::Error err) { return Ensured{before, std::move(err)}; };

  auto release = latest(ctx);
  if (!release) {
    if (!installed) return fail(release.error());
    logf("pack: can't check for a newer pack (%s), keeping %s", release.error().text().c_str(),
         before.Version.c_str());
    removeLeftOut();
    return fail(ensureOurMod(ctx, before.Minecraft));
  }
  if (!release->has_archive) return fail(base::Error::New("the pack release has no pack file"));
  // The id names a file of ours and the archive is code: both must be sound.
  if (!SafeName(release->id)) {
    return fail(
        base::Errorf("the pack release has a strange id: %s", base::Quote(release->id).c_str()));
  }
  if (!IsHex(release->archive_sha512, 128)) {
    return fail(base::Error::New("the pack file has no checksum to check it against"));
  }
  if (base::Error err = base::MakeDirs(ModsDir()); !err.ok()) return fail(err);

  std::string archive =
      base::JoinPath(base::JoinPath(Data, files::kPackVersions), release->id + ".mrpack");
  if (!HashOK(archive, release->archive_sha512)) {
    logf("pack: fetching %s", release->archive_name.c_str());
    Job job{{release->archive_url}, archive, release->archive_sha512, 0};
    if (release->archive_url.empty()) job.urls.clear();
    if (base::Error err = download(ctx, job, nullptr); !err.ok()) {
      if (!installed) return fail(err);
      logf("pack: can't fetch %s (%s), keeping %s", release->archive_name.c_str(),
           err.text().c_str(), before.Version.c_str());
      return fail(ensureOurMod(ctx, before.Minecraft));
    }
  }

  // The index: every entry of that exact name, in order, into one record.
  base::Json index = base::Json::object();
  {
    auto opened = codec::ZipReader::OpenFile(archive);
    if (!opened) return fail(opened.error());
    codec::ZipReader& zip = *opened;
    std::vector<size_t> entries = zip.Find("modrinth.index.json");
    if (entries.empty()) return fail(base::Error::New("the pack file has no modrinth.index.json"));
    zip.SetTotalLimit(kIndexMax);
    for (size_t i : entries) {
      auto text = zip.Read(i, kIndexMax);
      if (!text) return fail(text.error());
      auto j = base::ParseJson(*text);
      if (!j) return fail(j.error());
      if (!j->is_object()) return fail(base::Error::New("json: the pack's index isn't an object"));
      for (auto it = j->begin(); it != j->end(); ++it) {
        if (it.key() == "dependencies" && it->is_object() && index.contains("dependencies") &&
            index["dependencies"].is_object()) {
          for (auto d = it->begin(); d != it->end(); ++d) index["dependencies"][d.key()] = *d;
        } else {
          index[it.key()] = *it;
        }
      }
    }
  }
  const base::Json* deps = base::Field(index, "dependencies");
  std::string minecraft = deps ? base::GetString(*deps, "minecraft") : "";
  std::string loader = deps ? base::GetString(*deps, "fabric-loader") : "";
  if (minecraft.empty() || loader.empty()) {
    return fail(base::Error::New("the pack file doesn't say which game it is for"));
  }
  State next{release->number, release->id, minecraft, loader, before.Overrides};

  // Every path is checked before anything is fetched.
  std::vector<Job> jobs;
  std::set<std::string> pack_mods;
  int64_t total = 0;
  const base::Json* files = base::Field(index, "files");
  if (files && !files->is_array())
    return fail(base::Error::New("json: the pack's files aren't a list"));
  for (const base::Json& f : files ? *files : base::Json::array()) {
    const base::Json* env = base::Field(f, "env");
    if (env && base::GetString(*env, "client") == "unsupported") continue;
    std::string given = base::GetString(f, "path");
    std::string path = CleanIndexPath(given);
    if (Strange(path)) {
      return fail(
          base::Errorf("the pack has a file in a strange place: %s", base::Quote(given).c_str()));
    }
    if (path.starts_with("mods/") && LeftOut(path.substr(5))) continue;
    std::string dest;
    if (path.starts_with("mods/") && path.find('/', 5) == std::string::npos) {
      dest = base::JoinPath(ModsDir(), path.substr(5));
      pack_mods.insert(path.substr(5));
    } else {
      dest = base::JoinPath(GameDir, path);
    }
    const base::Json* hashes = base::Field(f, "hashes");
    std::string sha512 = hashes ? base::GetString(*hashes, "sha512") : "";
    if (!IsHex(sha512, 128)) {
      return fail(base::Errorf("the pack has a file without a proper checksum: %s",
                               base::Quote(given).c_str()));
    }
    int64_t size = base::GetInt(f, "fileSize", -1);
    if (size < 0 || size > kFileSizeMax) {
      return fail(
          base::Errorf("the pack has a file of a strange size: %s", base::Quote(given).c_str()));
    }
    if (HashOK(dest, sha512)) continue;
    std::vector<std::string> urls = base::GetStrings(f, "downloads");
    if (urls.empty()) {
      return fail(base::Errorf("the pack has a file without a download address: %s",
                               base::Quote(given).c_str()));
    }
    jobs.push_back({std::move(urls), std::move(dest), std::move(sha512), size});
    total += size;
  }

  logf("pack: %s for Minecraft %s, %zu files to fetch (%lld bytes)", next.Version.c_str(),
       next.Minecraft.c_str(), jobs.size(), static_cast<long long>(total));
  progress(0, total);
  if (base::Error err = fetchAll(ctx, jobs, total, progress); !err.ok()) return fail(err);

  // Prune what the pack no longer has; left-out mods are not in the set.
  if (auto entries = base::ReadDir(ModsDir())) {
    for (const auto& e : *entries) {
      if (e.is_dir() || pack_mods.count(e.name) || e.name == kOurModFile) continue;
      ::unlink(base::JoinPath(ModsDir(), e.name).c_str());
    }
  }

  if (next.Overrides != next.Version) {
    if (base::Error err = copyOverrides(archive); !err.ok()) return fail(err);
    next.Overrides = next.Version;
  }
  if (base::Error err = ensureOurMod(ctx, next.Minecraft); !err.ok()) return fail(err);

  base::Json state = base::Json::object();
  state["version"] = next.Version;
  state["versionId"] = next.VersionID;
  state["minecraft"] = next.Minecraft;
  state["loader"] = next.Loader;
  state["overrides"] = next.Overrides;
  if (base::Error err = WriteAtomic(base::JoinPath(Data, files::kPackState), base::DumpJson(state));
      !err.ok()) {
    return fail(err);
  }
  return {next, {}};
}

base::Error Installer::fetchAll(const base::Context& ctx, const std::vector<Job>& jobs,
                                int64_t total, const Progress& progress) const {
  std::atomic<int64_t> done{0};
  std::atomic<size_t> next{0};
  std::mutex mu;
  base::Error first;
  Progress add = [&](int64_t n, int64_t) { progress(done.fetch_add(n) + n, total); };
  auto worker = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      base::Error err = download(ctx, jobs[i], add);
      if (!err.ok()) {
        std::lock_guard lock(mu);
        if (first.ok()) first = err;
      }
    }
  };
  std::vector<base::Task> tasks;
  size_t n = std::min<size_t>(kParallel, jobs.size());
  for (size_t i = 0; i < n; i++) tasks.emplace_back(worker);
  for (auto& t : tasks) t.Join();
  return first;
}

base::Error Installer::download(const base::Context& ctx, const Job& job,
                                const Progress& progress) const {
  if (job.urls.empty()) return base::Error::New("no download address");
  static constexpr base::Duration kWaits[] = {std::chrono::seconds(1), std::chrono::seconds(2)};
  base::Error last;
  for (const std::string& url : job.urls) {
    for (int attempt = 0; attempt < kTriesPerAddress; attempt++) {
      if (attempt > 0 && !ctx.Sleep(kWaits[attempt - 1])) return ctx.Err();
      int64_t counted = 0;
      last = downloadOnce(ctx, url, job, progress, counted);
      if (last.ok()) return {};
      if (progress && counted > 0) progress(-counted, 0);
      if (ctx.Done()) return ctx.Err();
    }
  }
  return last;
}

base::Error Installer::downloadOnce(const base::Context& ctx, const std::string& url,
                                    const Job& job, const Progress& progress,
                                    int64_t& counted) const {
  ASSIGN_OR_RETURN(auto resp, get(ctx, url));
  std::string folder = base::DirName(job.dest);
  RETURN_IF_ERROR(base::MakeDirs(folder));
  std::string tmp = base::JoinPath(folder, ".dl-XXXXXX");
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return base::Error::FromErrno("create " + tmp, errno);
  struct Cleanup {
    int& fd;
    const std::string& path;
    bool keep = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{fd, tmp};
  ::fchmod(fd, base::kSharedFile);

  codec::Hasher sha(codec::HashKind::kSha512);
  std::string buf(kPiece, '\0');
  for (;;) {
    auto got = resp->Read(buf.data(), buf.size());
    if (!got) return got.error();
    if (*got == 0) break;
    for (size_t off = 0; off < *got;) {
      ssize_t n = ::write(fd, buf.data() + off, *got - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Error::FromErrno("write " + tmp, errno);
      off += static_cast<size_t>(n);
    }
    sha.Update(buf.data(), *got);
    if (progress) progress(static_cast<int64_t>(*got), 0);
    counted += static_cast<int64_t>(*got);
  }
  int raw = fd;
  fd = -1;
  if (::close(raw) != 0) return base::Error::FromErrno("close " + tmp, errno);
  if (!job.sha512.empty() && !EqualFoldHex(sha.FinishHex(), job.sha512)) {
    return base::Errorf("%s: the download doesn't match its checksum",
                        base::BaseName(job.dest).c_str());
  }
  RETURN_IF_ERROR(base::Rename(tmp, job.dest));
  cleanup.keep = true;
  return {};
}

base::Error Installer::copyOverrides(const std::string& archive) const {
  ASSIGN_OR_RETURN(codec::ZipReader zip, codec::ZipReader::OpenFile(archive));
  for (const codec::ZipEntry& e : zip.entries()) {
    std::string_view rest;
    if (std::string_view(e.name).starts_with("overrides/")) {
      rest = std::string_view(e.name).substr(10);
    } else if (std::string_view(e.name).starts_with("client-overrides/")) {
      rest = std::string_view(e.name).substr(17);
    } else {
      continue;
    }
    if (rest.empty() || e.is_dir()) continue;
    std::string clean = base::CleanPath(rest);
    if (clean == ".." || clean.starts_with("../") || clean.starts_with("/")) continue;
    if (e.size > kOverrideMax) {
      // Never written cut: a part of a file is worse than none.
      logf("pack: leaving out %s: %llu bytes is too big", e.name.c_str(),
           static_cast<unsigned long long>(e.size));
      continue;
    }
    std::string dest = base::JoinPath(GameDir, clean);
    if (SameAsEntry(dest, zip, e)) continue;
    RETURN_IF_ERROR(base::MakeDirs(base::DirName(dest)));
    ASSIGN_OR_RETURN(auto r, zip.Open(e.index, kOverrideMax));
    // Overrides can be copied again from the archive: no sync for each one.
    RETURN_IF_ERROR(base::WriteStreamAtomic(dest, *r, base::kSharedFile, /*sync=*/false));
  }
  return {};
}

base::Error Installer::ensureOurMod(const base::Context& ctx, const std::string& minecraft) const {
  std::string dest = base::JoinPath(ModsDir(), kOurModFile);
  std::string archive;
  if (OurModFits(minecraft)) {
    archive = Str(ourmod::FabricJar());
  } else {
    auto published = publishedMod(ctx, minecraft);
    if (!published) {
      logf("pack: no helper mod for Minecraft %s (%s); playing without it", minecraft.c_str(),
           published.error().text().c_str());
      ::unlink(dest.c_str());
      return {};
    }
    archive = std::move(*published);
  }
  if (auto current = base::ReadFile(dest, archive.size()); current && *current == archive) {
    return {};
  }
  RETURN_IF_ERROR(base::MakeDirs(ModsDir()));
  return WriteAtomic(dest, archive);
}

base::Result<std::string> Installer::publishedMod(const base::Context& ctx,
                                                  const std::string& minecraft) const {
  if (!SafeName(minecraft)) return base::Fail(base::Error::New("strange version"));
  std::string cache = base::JoinPath(base::JoinPath(Data, files::kPackOurMod), minecraft + ".jar");
  std::string url, sha256;
  if (!ModBase.empty()) {
    if (auto resp = get(ctx, ModBase + minecraft + ".json")) {
      // The first value within the first 64 KiB; anything else is no record.
      if (auto j = base::ReadJson(**resp, kRecordMax); j && j->is_object()) {
        url = base::GetString(*j, "url");
        sha256 = base::GetString(*j, "sha256");
      }
    }
  }
  if (auto bytes = base::ReadFile(cache, kOurModMax)) {
    if (sha256.empty() || codec::Sha256Hex(*bytes) == sha256) return bytes;
  }
  if (url.empty()) return base::Fail(base::Error::New("not published"));
  ASSIGN_OR_RETURN(auto resp, get(ctx, url));
  ASSIGN_OR_RETURN(std::string bytes, resp->ReadAll(kOurModMax));
  if (codec::Sha256Hex(bytes) != sha256) {
    return base::Fail(base::Error::New("download didn't match"));
  }
  IGNORE_ERROR(base::MakeDirs(base::DirName(cache)));
  RETURN_IF_ERROR(WriteAtomic(cache, bytes));
  return bytes;
}

void Installer::removeLeftOut() const {
  auto entries = base::ReadDir(ModsDir());
  if (!entries) return;
  for (const auto& e : *entries) {
    if (LeftOut(e.name)) IGNORE_ERROR(base::RemoveAll(base::JoinPath(ModsDir(), e.name)));
  }
}

}  // namespace pack
