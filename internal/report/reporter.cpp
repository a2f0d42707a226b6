#include "report/reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "base/file.h"
#include "base/strings.h"
#include "codec/gzip.h"
#include "codec/hash.h"
#include "report/line.h"

namespace report {
namespace {

constexpr mode_t kReportsFolder = 0700;
// Event texts name worlds, people and errors: for this user only.
constexpr mode_t kReportsFile = 0600;
constexpr size_t kCopyIDLimit = 4096;
constexpr size_t kReplyLimit = 64 << 10;

constexpr base::Duration kFirstUpload = std::chrono::seconds(20);
constexpr base::Duration kBetweenUploads = std::chrono::seconds(180);
constexpr base::Duration kAfterSoon = std::chrono::seconds(3);
constexpr base::Duration kUploadLimit = std::chrono::seconds(60);

std::string NewCopyID() {
  std::string bytes(8, '\0');
  std::random_device rd;  // the system's secure source
  for (char& b : bytes) b = static_cast<char>(rd() & 0xFF);
  return codec::Hex(bytes);
}

int64_t UnixNanos(base::Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

base::Error Reporter::Open() {
  RETURN_IF_ERROR(base::MakeDirs(Dir, kReportsFolder));
  // An older folder may have been made readable by others.
  (void)::chmod(Dir.c_str(), kReportsFolder);
  const std::string path = base::JoinPath(Dir, "copy-id");
  std::string id;
  if (auto text = base::ReadFile(path, kCopyIDLimit); text.has_value()) {
    id = std::string(base::TrimSpace(*text));
  }
  if (id.empty()) {
    id = NewCopyID();
    IGNORE_ERROR(base::WriteFileAtomic(path, id + "\n", kReportsFile));
  }
  std::lock_guard lock(mu_);
  home_ = base::HomeDir();
  pending_ = base::JoinPath(Dir, "pending.jsonl");
  copy_id_ = id;
  return {};
}

std::string Reporter::CopyID() const {
  std::lock_guard lock(mu_);
  return copy_id_;
}

base::Time Reporter::now() { return Clock ? Clock->Now() : base::RealClock().Now(); }

void Reporter::SetAccount(std::string_view name) {
  std::lock_guard lock(mu_);
  account_ = std::string(name);
}

void Reporter::Soon() {
  {
    std::lock_guard lock(mu_);
    if (copy_id_.empty()) return;
  }
  wake_.Notify();
}

void Reporter::Event(std::string_view name, const Fields& fields) {
  base::Time t = now();
  std::lock_guard lock(mu_);
  if (copy_id_.empty()) return;
  std::optional<std::string> line = EventLine(fields, {.kind = name,
                                                       .t = t,
                                                       .copy = copy_id_,
                                                       .version = Version,
                                                       .account = account_,
                                                       .home = home_});
  if (!line) return;
  line->push_back('\n');
  int fd = ::open(pending_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kReportsFile);
  if (fd < 0) return;
  // One write, so that a line never tears.
  [[maybe_unused]] ssize_t n = ::write(fd, line->data(), line->size());
  ::close(fd);
}

void Reporter::Run(const base::Context& ctx) {
  base::Duration wait = kFirstUpload;
  for (;;) {
    bool woke = wake_.Wait(ctx, wait);
    if (ctx.Done()) return;
    if (woke) {
      // Events recorded just after the signal go with this upload; the
      // process ending does not cut this wait short.
      base::Context::Background().WithClock(ctx.clock()).Sleep(kAfterSoon);
    }
    if (base::Error err = Flush(ctx); !err.ok() && Log) {
      Log->Printf("report: %s", err.text().c_str());
    }
    wait = kBetweenUploads;
  }
}

std::vector<std::string> Reporter::batches() const {
  std::vector<std::string> out;
  auto entries = base::ReadDir(Dir);
  if (!entries.has_value()) return out;
  for (const base::FileInfo& e : *entries) {
    if (e.name.starts_with("batch-") && e.name.ends_with(".jsonl") && e.name.size() > 12) {
      out.push_back(e.name);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

void Reporter::trim(const std::vector<std::string>& sorted) const {
  std::vector<int64_t> sizes;
  int64_t total = 0;
  for (const std::string& name : sorted) {
    auto st = base::Lstat(base::JoinPath(Dir, name));
    sizes.push_back(st.has_value() ? st->size : 0);
    total += sizes.back();
  }
  for (size_t i = 0; i < sorted.size() && total > kMaxBatchBytes; i++) {
    ::unlink(base::JoinPath(Dir, sorted[i]).c_str());
    total -= sizes[i];
  }
}

base::Error Reporter::Flush(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    const std::string pending = base::JoinPath(Dir, "pending.jsonl");
    if (auto st = base::Lstat(pending); st.has_value() && st->size > 0) {
      // Two rolls within one tick of the clock must not meet: the later
      // takes the next free number.
      int64_t n = UnixNanos(ctx.clock().Now());
      for (int tries = 0; tries < 1000; tries++, n++) {
        base::Error err = base::RenameNoReplace(
            pending,
            base::JoinPath(Dir, base::Sprintf("batch-%lld.jsonl", static_cast<long long>(n))));
        if (!err.IsExist()) break;
      }
    }
  }
  trim(batches());
  for (const std::string& name : batches()) {
    const std::string path = base::JoinPath(Dir, name);
    RETURN_IF_ERROR(send(ctx, path));
    ::unlink(path.c_str());
  }
  return {};
}

base::Error Reporter::send(const base::Context& ctx, const std::string& path) {
  if (URL.empty()) return {};
  ASSIGN_OR_RETURN(std::string data, base::ReadFile(path));
  ASSIGN_OR_RETURN(std::string packed, codec::Gzip(data, 6));
  web::Request req;
  req.method = "POST";
  req.url = URL;
  req.headers = {{"Content-Type", "application/x-ndjson"},
                 {"Content-Encoding", "gzip"},
                 {"X-Dovrel-Key", Key},
                 {"User-Agent", "skerrow/" + Version}};
  req.body = web::Body::Bytes(std::move(packed));
  const base::Context call = ctx.WithTimeout(kUploadLimit);
  web::Client& client = HTTP ? *HTTP : web::Client::Shared();
  ASSIGN_OR_RETURN(std::unique_ptr<web::Response> res, client.Do(call, req));
  // Drained so the connection can be used again, but never without bound.
  IGNORE_ERROR(res->ReadAll(kReplyLimit));
  res->Close();
  if (res->status() < 200 || res->status() > 299) {
    return base::Errorf("sending reports: %s", web::StatusLine(*res).c_str());
  }
  return {};
}

}  // namespace report
