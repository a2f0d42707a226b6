#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>

#include "base/file.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/strings.h"
#include "codec/hash.h"
#include "selfup/files_internal.h"
#include "selfup/selfup.h"

namespace selfup {
namespace {

constexpr int kTrialStarts = 3;
constexpr int64_t kMaxSize = int64_t{512} << 20;
constexpr size_t kRecordLimit = 64 << 10;
constexpr base::Duration kRequestLimit = std::chrono::seconds(600);
constexpr base::Duration kSelfTestLimit = std::chrono::seconds(20);

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// The record as JSON: names match without regard to case and unknown
// members are ignored, but a member of the wrong type is an error, as a
// strict decoder would have it ("size": "5" is not a size).
base::Result<Release> ParseRelease(const base::Json& json) {
  if (!json.is_object()) return base::Fail(base::Error::New("update record is not a JSON object"));
  Release r;
  for (auto [key, out] : {std::pair<const char*, std::string*>{"version", &r.Version},
                          {"url", &r.URL},
                          {"sha256", &r.SHA256}}) {
    const base::Json* v = base::Field(json, key);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return base::Fail(base::Errorf("update record: %s is not a text", key));
    *out = v->get<std::string>();
  }
  if (const base::Json* v = base::Field(json, "size"); v && !v->is_null()) {
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      r.Size = v->get<int64_t>();
    } else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t{INT64_MAX}) {
      r.Size = static_cast<int64_t>(v->get<uint64_t>());
    } else {
      return base::Fail(base::Error::New("update record: size is not a whole number"));
    }
  }
  return r;
}

std::string UserAgent(const std::string& version) { return "skerrow/" + version; }

}  // namespace

std::string Describe(const Release& r) {
  return base::Sprintf("{Version:%s URL:%s SHA256:%s Size:%lld}", r.Version.c_str(), r.URL.c_str(),
                       r.SHA256.c_str(), static_cast<long long>(r.Size));
}

void Updater::log(const char* fmt, ...) const {
  if (!Log) return;
  va_list args;
  va_start(args, fmt);
  std::string text = base::Vsprintf(fmt, args);
  va_end(args);
  Log->Printf("%s", text.c_str());
}

base::Result<std::string> Updater::exe() const {
  if (!Exe.empty()) return Exe;
  std::string own = OwnPath();
  if (own.empty()) return base::Fail(base::Error::New("cannot find executable path"));
  char resolved[PATH_MAX];
  if (::realpath(own.c_str(), resolved) == nullptr) return own;
  return std::string(resolved);
}

bool Updater::inPlace(const std::string& version) const {
  auto program = exe();
  if (!program.has_value()) return true;
  auto got = VersionOf(base::Context::Background(), *program);
  if (!got.has_value()) return true;
  return *got == version;
}

std::string Updater::Guard() {
  State s = load();
  if (s.Trying.empty() || s.Trying != Version) return "";
  s.Attempts++;
  if (s.Attempts <= kTrialStarts) {
    save(s);
    return "";
  }
  auto program = exe();
  if (!program.has_value()) return "";
  if (!base::Exists(*program + ".prev")) {
    save(s);  // nothing to go back to: counting goes on
    return "";
  }
  if (!internal::GoBack(*program).ok()) return "";
  if (!Contains(s.Bad, s.Trying)) s.Bad.push_back(s.Trying);
  s.RolledBack = s.Trying;
  s.Trying.clear();
  s.Attempts = 0;
  save(s);
  return *program;
}

void Updater::MarkGood() {
  State s = load();
  if (s.Trying.empty() || s.Trying != Version) return;
  s.Trying.clear();
  s.Attempts = 0;
  save(s);
  if (auto program = exe(); program.has_value()) ::unlink((*program + ".bad").c_str());
}

std::string Updater::TakeRolledBack() {
  State s = load();
  if (s.RolledBack.empty()) return "";
  std::string v = std::move(s.RolledBack);
  s.RolledBack.clear();
  save(s);
  return v;
}

std::string Updater::Pending() {
  State s = load();
  if (s.Trying.empty() || s.Trying == Version || !Newer(s.Trying, Version)) return "";
  return inPlace(s.Trying) ? s.Trying : "";
}

base::Result<Release> Updater::getJSON(const base::Context& ctx, bool& found) const {
  found = false;
  const std::string url = Base + base::kOS + "-" + base::kArch + ".json";
  web::Request req;
  req.url = url;
  req.headers = {{"User-Agent", UserAgent(Version)}};
  base::Context call = HTTP ? ctx : ctx.WithTimeout(kRequestLimit);
  web::Client& client = HTTP ? *HTTP : web::Client::Shared();
  ASSIGN_OR_RETURN(std::unique_ptr<web::Response> res, client.Do(call, req));
  if (res->status() == 404) return Release{};
  if (res->status() != 200) {
    return base::Fail(base::Errorf("%s: %s", url.c_str(), web::StatusLine(*res).c_str()));
  }
  ASSIGN_OR_RETURN(base::Json json, base::ReadJson(*res, kRecordLimit));
  ASSIGN_OR_RETURN(Release r, ParseRelease(json));
  found = true;
  return r;
}

base::Error Updater::download(const base::Context& ctx, const Release& r,
                              const std::string& target) const {
  web::Request req;
  req.url = r.URL;
  req.headers = {{"User-Agent", UserAgent(Version)}};
  base::Context call = HTTP ? ctx : ctx.WithTimeout(kRequestLimit);
  web::Client& client = HTTP ? *HTTP : web::Client::Shared();
  ASSIGN_OR_RETURN(std::unique_ptr<web::Response> res, client.Do(call, req));
  if (res->status() != 200) {
    return base::Errorf("%s: %s", r.URL.c_str(), web::StatusLine(*res).c_str());
  }
  // Not runnable until it is known to be the build the record names.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::FromErrno("create " + target, errno);
  ::fchmod(fd, 0600);
  codec::Hasher hash(codec::HashKind::kSha256);
  const uint64_t want = static_cast<uint64_t>(r.Size);
  uint64_t got = 0;
  base::Error err;
  std::string buf(256 << 10, '\0');
  while (got < want + 1) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), want + 1 - got));
    auto read = res->Read(buf.data(), n);
    if (!read.has_value()) {
      err = read.error();
      break;
    }
    if (*read == 0) break;
    hash.Update(buf.data(), *read);
    for (size_t done = 0; done < *read;) {
      ssize_t w = ::write(fd, buf.data() + done, *read - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        err = base::Error::FromErrno("write " + target, errno);
        break;
      }
      done += static_cast<size_t>(w);
    }
    if (!err.ok()) break;
    got += *read;
  }
  res->Close();
  if (err.ok() && ::fsync(fd) != 0) err = base::Error::FromErrno("sync " + target, errno);
  if (::close(fd) != 0 && err.ok()) err = base::Error::FromErrno("close " + target, errno);
  RETURN_IF_ERROR(err);
  if (got != want) {
    return base::Errorf("got %llu bytes, want %lld", static_cast<unsigned long long>(got),
                        static_cast<long long>(r.Size));
  }
  if (base::ToLowerASCII(hash.FinishHex()) != base::ToLowerASCII(r.SHA256)) {
    return base::Error::New("download doesn't match its checksum");
  }
  if (::chmod(target.c_str(), 0755) != 0) return base::Error::FromErrno("chmod " + target, errno);
  return {};
}

base::Result<std::string> Updater::Check(const base::Context& ctx) {
  if (Version.empty() || Version == "dev" || Base.empty()) return std::string();
  if (!SafeAddress(Base)) {
    return base::Fail(
        base::Errorf("update base %s is neither https nor 127.0.0.1", base::Quote(Base).c_str()));
  }
  State s = load();
  if (!s.Trying.empty() && Newer(Version, s.Trying)) {
    s.Trying.clear();
    s.Attempts = 0;
    save(s);
  }
  if (!s.Trying.empty() && s.Trying != Version) {
    if (inPlace(s.Trying)) return std::string();  // waiting for the next start
    s.Trying.clear();
    s.Attempts = 0;
    save(s);
  }

  ASSIGN_OR_RETURN(std::string program, exe());
  // A system install is not ours to change.
  if (!internal::Writable(base::DirName(program))) return std::string();

  bool found = false;
  ASSIGN_OR_RETURN(Release r, getJSON(ctx, found));
  if (!found || !Newer(r.Version, Version)) return std::string();
  if (Contains(s.Bad, r.Version)) return std::string();
  if (r.Size < 1 || r.Size > kMaxSize || r.SHA256.size() != 64 || !IsHex(r.SHA256) ||
      !SafeAddress(r.URL)) {
    return base::Fail(base::Errorf("odd release %s", Describe(r).c_str()));
  }

  const std::string fresh = program + ".new";
  if (base::Error err = download(ctx, r, fresh); !err.ok()) {
    ::unlink(fresh.c_str());
    return base::Fail(err);
  }
  auto says = VersionOf(ctx.WithTimeout(kSelfTestLimit), fresh);
  if (!says.has_value() || *says != r.Version) {
    ::unlink(fresh.c_str());
    if (!Contains(s.Bad, r.Version)) s.Bad.push_back(r.Version);
    save(s);
    base::Error cause =
        says.has_value() ? base::Errorf("says it's %s", base::Quote(*says).c_str()) : says.error();
    return base::Fail(base::Error::Wrapping(
        base::Sprintf("new build %s didn't run: %s", r.Version.c_str(), cause.text().c_str()),
        cause));
  }
  if (base::Error err = internal::SwapIn(program); !err.ok()) {
    ::unlink(fresh.c_str());
    return base::Fail(err);
  }
  s.Trying = r.Version;
  s.Previous = Version;
  s.Attempts = 0;
  RETURN_IF_ERROR(WriteState(Data, s));
  log("update: %s is in place for the next start (was %s)", r.Version.c_str(), Version.c_str());
  if (OnSwap) OnSwap(r.Version);
  return r.Version;
}

}  // namespace selfup
