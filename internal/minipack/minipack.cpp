#include "minipack/minipack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"

namespace minipack {
namespace {

constexpr size_t kPackFileMax = 64 << 20;
constexpr size_t kPiece = 64 << 10;
constexpr int kParallel = 6;
constexpr int kAttempts = 3;

// The built-in settings files, by mod slug.
const std::map<std::string, std::vector<Setting>, std::less<>>& ModSettings() {
  static const auto* table = new std::map<std::string, std::vector<Setting>, std::less<>>{
      {"worldweaver",
       {{"config/wover/client.json",
         "{\"internal\":{\"did_present_welcome_screen\":true},"
         "\"general\":{\"check_for_new_versions\":false}}"}}},
  };
  return *table;
}

// The mod-set file's JSON form: the kGo style's escapes, indented by two
// spaces; empty lists and objects stay "[]" and "{}".
std::string GoJson(const base::Json& j) {
  std::string compact = base::DumpJson(j, base::JsonStyle::kGo);
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false, escaped = false, opened = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (char c : compact) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (opened && c != ']' && c != '}') {
      opened = false;
      newline();
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        depth++;
        opened = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        depth--;
        if (opened) {
          opened = false;
        } else {
          newline();
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

base::Json Strings(const std::vector<std::string>& v) {
  return v.empty() ? base::Json(nullptr) : base::Json(v);
}

// A present file, a local copy or a stored copy counts only with a checksum.
bool HashOK(const std::string& path, const std::string& sha512) {
  if (sha512.empty()) return false;
  auto got = codec::HashFileHex(path, codec::HashKind::kSha512);
  return got && *got == sha512;
}

bool StrangeFilename(std::string_view name) {
  return name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
         name.starts_with(".") || name.find('\0') != std::string_view::npos;
}

// Records come from other people's worlds: only https, or http to this
// computer.
bool SecureAddress(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  if (host.starts_with("[::1]")) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  return host == "127.0.0.1" || host == "localhost";
}

base::Json FileJson(const File& f) {
  base::Json j = base::Json::object();
  j["Project"] = f.Project;
  j["Slug"] = f.Slug;
  j["Title"] = f.Title;
  j["Version"] = f.Version;
  j["Number"] = f.Number;
  j["Filename"] = f.Filename;
  j["URL"] = f.URL;
  j["SHA512"] = f.SHA512;
  j["SHA1"] = f.SHA1;
  if (!f.SHA256.empty()) j["SHA256"] = f.SHA256;
  j["Size"] = f.Size;
  j["Client"] = f.Client;
  j["Server"] = f.Server;
  j["Why"] = f.Why;
  return j;
}

}  // namespace

std::string Pack::Encode() const {
  base::Json j = base::Json::object();
  j["Mod"] = Mod;
  j["Title"] = Title;
  j["Minecraft"] = Minecraft;
  j["Loader"] = Loader;
  j["LoaderVer"] = LoaderVer;
  if (Files.empty()) {
    j["Files"] = nullptr;
  } else {
    base::Json files = base::Json::array();
    for (const File& f : Files) files.push_back(FileJson(f));
    j["Files"] = std::move(files);
  }
  j["Left"] = Strings(Left);
  if (!Kept.empty()) {
    base::Json kept = base::Json::array();
    for (const auto& k : Kept) {
      kept.push_back({{"Path", k.Path}, {"SHA256", k.SHA256}, {"Size", k.Size}});
    }
    j["Kept"] = std::move(kept);
  }
  if (!From.empty()) j["From"] = From;
  return GoJson(j);
}

base::Error Pack::Save(const std::string& path) const {
  return base::WriteFileAtomic(path, Encode(), base::kSharedFile);
}

base::Result<Pack> Load(const std::string& path) {
  ASSIGN_OR_RETURN(std::string bytes, base::ReadFile(path, kPackFileMax));
  return Parse(bytes);
}

base::Result<Pack> Parse(std::string_view bytes) {
  ASSIGN_OR_RETURN(base::Json j, base::ParseJson(bytes));
  if (!j.is_object()) return base::Fail(base::Error::New("json: a mod set isn't an object"));
  Pack p;
  p.Mod = base::GetString(j, "Mod");
  p.Title = base::GetString(j, "Title");
  p.Minecraft = base::GetString(j, "Minecraft");
  p.Loader = base::GetString(j, "Loader");
  p.LoaderVer = base::GetString(j, "LoaderVer");
  if (const base::Json* files = base::Field(j, "Files"); files && files->is_array()) {
    for (const base::Json& f : *files) {
      File x;
      x.Project = base::GetString(f, "Project");
      x.Slug = base::GetString(f, "Slug");
      x.Title = base::GetString(f, "Title");
      x.Version = base::GetString(f, "Version");
      x.Number = base::GetString(f, "Number");
      x.Filename = base::GetString(f, "Filename");
      x.URL = base::GetString(f, "URL");
      x.SHA512 = base::GetString(f, "SHA512");
      x.SHA1 = base::GetString(f, "SHA1");
      x.SHA256 = base::GetString(f, "SHA256");
      x.Size = base::GetInt(f, "Size");
      x.Client = base::GetString(f, "Client");
      x.Server = base::GetString(f, "Server");
      x.Why = base::GetString(f, "Why");
      p.Files.push_back(std::move(x));
    }
  }
  p.Left = base::GetStrings(j, "Left");
  if (const base::Json* kept = base::Field(j, "Kept"); kept && kept->is_array()) {
    for (const base::Json& k : *kept) {
      p.Kept.push_back(
          {base::GetString(k, "Path"), base::GetString(k, "SHA256"), base::GetInt(k, "Size")});
    }
  }
  p.From = base::GetString(j, "From");

  if (p.Minecraft.empty() || (p.Files.empty() && p.Kept.empty())) {
    return base::Fail(base::Error::New("not a pack"));
  }
  for (const File& f : p.Files) {
    if (StrangeFilename(f.Filename)) {
      return base::Fail(
          base::Errorf("a mod file with a strange name: %s", base::Quote(f.Filename).c_str()));
    }
  }
  for (const auto& k : p.Kept) {
    if (!SafePath(k.Path) || k.SHA256.size() != 64) {
      return base::Fail(
          base::Errorf("a kept file with a strange name: %s", base::Quote(k.Path).c_str()));
    }
  }
  return p;
}

std::string Pack::Target() const {
  if (Loader.empty()) return "mojang:" + Minecraft;
  if (!LoaderVer.empty()) {
    if (Loader == "neoforge") return "neoforge::" + LoaderVer;
    if (Loader == "forge") {
      if (LoaderVer.starts_with(Minecraft + "-")) return "forge::" + LoaderVer;
      return "forge::" + Minecraft + "-" + LoaderVer;
    }
    return Loader + ":" + Minecraft + ":" + LoaderVer;
  }
  return Loader + ":" + Minecraft;
}

std::string Pack::Key() const {
  std::vector<std::string> entries;
  for (const File& f : Files) entries.push_back(f.SHA512);
  for (const auto& k : Kept) entries.push_back(k.Path + " " + k.SHA256);
  std::sort(entries.begin(), entries.end());
  std::string text = Target() + "\n";
  for (size_t i = 0; i < entries.size(); i++) {
    if (i > 0) text += '\n';
    text += entries[i];
  }
  auto digest = codec::Sha256(text);
  return codec::Hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 6));
}

std::set<std::string> Pack::KeptMods() const {
  std::set<std::string> out;
  for (const auto& k : Kept) {
    size_t slash = k.Path.rfind('/');
    if (slash != std::string::npos && k.Path.substr(0, slash) == "mods") {
      out.insert(k.Path.substr(slash + 1));
    }
  }
  return out;
}

std::vector<Setting> Pack::Settings() const {
  std::vector<Setting> out;
  for (const File& f : Files) {
    auto it = ModSettings().find(f.Slug);
    if (it != ModSettings().end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

bool SafePath(std::string_view path) {
  if (path.empty() || path.find_first_of("\\:") != std::string_view::npos ||
      path.starts_with("/")) {
    return false;
  }
  std::string clean = base::CleanPath(path);
  return clean == path && clean != "." && clean != ".." && !clean.starts_with("../");
}

base::Error CopyFile(const std::string& source, const std::string& dest) {
  return base::CopyFile(source, dest);
}

base::Result<std::string> SHA256Of(const std::string& path) {
  return codec::HashFileHex(path, codec::HashKind::kSha256);
}

namespace {

// One InstallFrom run: the shared done count, the first error, the options.
struct Run {
  Run(const base::Context& c, const InstallOptions& o) : ctx(c), opts(o) {}

  const base::Context& ctx;
  const InstallOptions& opts;
  int64_t total = 0;
  std::atomic<int64_t> done{0};
  std::mutex mu;
  base::Error first;

  void Add(int64_t n) {
    int64_t now = done.fetch_add(n) + n;
    if (opts.Progress) opts.Progress(now, total);
  }
  void Record(const File& f, const base::Error& cause) {
    std::lock_guard lock(mu);
    if (first.ok()) first = base::Error::Wrapping(f.Title + ": " + cause.text(), cause);
  }

  // Places the part file as the destination when it has the file's bytes.
  bool Settle(const File& f, const std::string& part, const std::string& dest) {
    if (!HashOK(part, f.SHA512)) return false;
    if (!base::Rename(part, dest).ok()) return false;
    Add(f.Size);
    return true;
  }

  base::Error Attempt(const File& f, const std::string& part, const std::string& dest) {
    web::Client& client = opts.HTTP ? *opts.HTTP : web::Client::Shared();
    web::Request req;
    req.url = f.URL;
    if (!opts.UserAgent.empty()) req.headers = {{"User-Agent", opts.UserAgent}};
    req.stall_timeout = opts.StallTimeout;
    ASSIGN_OR_RETURN(auto resp, client.Do(ctx, req));
    if (resp->status() != 200) return base::Error::New(web::StatusLine(*resp));
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return base::Error::FromErrno("open " + part, errno);
    codec::Hasher sha(codec::HashKind::kSha512);
    int64_t counted = 0;
    base::Error err;
    std::string buf(kPiece, '\0');
    while (err.ok()) {
      auto got = resp->Read(buf.data(), buf.size());
      if (!got) {
        err = got.error();
        break;
      }
      if (*got == 0) break;
      for (size_t off = 0; off < *got;) {
        ssize_t n = ::write(fd, buf.data() + off, *got - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = base::Error::FromErrno("write " + part, errno);
          break;
        }
        off += static_cast<size_t>(n);
      }
      if (!err.ok()) break;
      sha.Update(buf.data(), *got);
      counted += static_cast<int64_t>(*got);
      Add(static_cast<int64_t>(*got));
    }
    if (::close(fd) != 0 && err.ok()) err = base::Error::FromErrno("close " + part, errno);
    if (err.ok() && !f.SHA512.empty() && sha.FinishHex() != f.SHA512) {
      err = base::Error::New("the download didn't match");
    }
    if (!err.ok()) {
      ::unlink(part.c_str());
      if (counted > 0) Add(-counted);
      return err;
    }
    return base::Rename(part, dest);
  }

  void Install(const File& f, const std::string& mods) {
    if (!codec::IsLowerHex(f.SHA512, 128)) {
      Record(f, base::Error::New("no checksum to check it against"));
      return;
    }
    if (StrangeFilename(f.Filename)) {
      Record(f,
             base::Errorf("a mod file with a strange name: %s", base::Quote(f.Filename).c_str()));
      return;
    }
    std::string dest = base::JoinPath(mods, f.Filename);
    std::string part = dest + ".part";
    if (opts.Local && opts.Local(f, part) && Settle(f, part, dest)) return;
    ::unlink(part.c_str());

    base::Error err;
    if (!SecureAddress(f.URL)) {
      err = base::Error::New("not a secure address");
    } else {
      for (int i = 0; i < kAttempts; i++) {
        err = Attempt(f, part, dest);
        if (err.ok() || ctx.Done()) break;
      }
    }
    if (!err.ok() && opts.Stored && !f.SHA256.empty()) {
      bool placed = opts.Stored(f, part).ok() && Settle(f, part, dest);
      ::unlink(part.c_str());
      if (placed) return;
    }
    if (!err.ok()) Record(f, err);
  }
};

}  // namespace

base::Error Pack::InstallFrom(const base::Context& ctx, const std::string& game,
                              const InstallOptions& opts) const {
  std::string mods = base::JoinPath(game, "mods");
  RETURN_IF_ERROR(base::MakeDirs(mods));

  Run run(ctx, opts);
  std::set<std::string> wanted;
  std::vector<const File*> work;
  for (const File& f : Files) {
    if (f.Client == "unsupported") continue;
    wanted.insert(f.Filename);
    if (!StrangeFilename(f.Filename) && HashOK(base::JoinPath(mods, f.Filename), f.SHA512)) {
      continue;
    }
    work.push_back(&f);
    run.total += f.Size;
  }
  if (opts.Progress) opts.Progress(0, run.total);

  std::atomic<size_t> next{0};
  {
    std::vector<base::Task> tasks;
    size_t n = std::min<size_t>(kParallel, work.size());
    for (size_t i = 0; i < n; i++) {
      tasks.emplace_back([&] {
        for (size_t k = next++; k < work.size(); k = next++) run.Install(*work[k], mods);
      });
    }
  }
  if (!run.first.ok()) return run.first;

  if (auto entries = base::ReadDir(mods)) {
    for (const auto& e : *entries) {
      if (e.is_dir() || wanted.count(e.name)) continue;
      if (opts.Keep && opts.Keep(e.name)) continue;
      ::unlink(base::JoinPath(mods, e.name).c_str());
    }
  }

  for (const Setting& s : Settings()) {
    std::string path = base::JoinPath(game, s.Path);
    if (base::Exists(path)) continue;
    IGNORE_ERROR(base::MakeDirs(base::DirName(path)));
    RETURN_IF_ERROR(base::WriteFileAtomic(path, s.Body, base::kSharedFile));
  }
  return {};
}

base::Error Pack::InstallKept(
    const std::string& game,
    const std::function<base::Error(const minipack::Kept& kept, const std::string& dest)>& fetch)
    const {
  for (const auto& k : Kept) {
    if (!SafePath(k.Path)) {
      return base::Errorf("a kept file with a strange name: %s", base::Quote(k.Path).c_str());
    }
    std::string dest = base::JoinPath(game, k.Path);
    if (auto sha = SHA256Of(dest); sha && *sha == k.SHA256) continue;
    RETURN_IF_ERROR(base::MakeDirs(base::DirName(dest)));
    std::string part = dest + ".part";
    if (base::Error err = fetch(k, part); !err.ok()) {
      ::unlink(part.c_str());
      return base::Error::Wrapping(k.Path + ": " + err.text(), err);
    }
    if (auto sha = SHA256Of(part); !sha || *sha != k.SHA256) {
      ::unlink(part.c_str());
      return base::Errorf("%s: not the file the world was saved with", k.Path.c_str());
    }
    RETURN_IF_ERROR(base::Rename(part, dest));
  }
  return {};
}

}  // namespace minipack
