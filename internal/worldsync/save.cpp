// Save: hash, ask what the store lacks, send it, commit, record.
#include "worldsync/save.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/fd.h"
#include "base/file.h"
#include "base/json.h"
#include "base/parallel.h"
#include "codec/zstd.h"
#include "deltapack/pack.h"
#include "worldstore/client.h"
#include "worldstore/ids_internal.h"
#include "worldstore/records_internal.h"
#include "worldstore/transport_internal.h"
#include "worldsync/digest_internal.h"
#include "worldsync/fetch.h"
#include "worldsync/fetch_record_internal.h"
#include "worldsync/hash_folder_internal.h"
#include "worldsync/kept_state_internal.h"
#include "worldsync/local_paths_internal.h"
#include "worldsync/lock.h"
#include "worldsync/manifest_internal.h"
#include "worldsync/run_internal.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

int64_t PackLimit(int64_t size) { return std::min<int64_t>(size * 3 / 4, int64_t{64} << 20); }

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool isStatus(const base::Error& err, int status) {
  const HTTPError* e = err.As<HTTPError>();
  return e && e->Status == status;
}

// A file's bytes as one Zstandard stream, compressed a chunk at a time as
// the upload reads it: on the upload's own worker, so a save runs no thread
// per file, and the file is never held whole.
class zstdSource : public base::Reader {
 public:
  zstdSource(base::File file, int64_t limit) : file_(std::move(file)), left_(limit) {}

  base::Result<size_t> Read(char* buf, size_t n) override {
    while (pos_ == out_.out.size()) {
      if (ended_) return size_t{0};
      out_.out.clear();
      pos_ = 0;
      RETURN_IF_ERROR(compressMore());
    }
    size_t k = std::min(n, out_.out.size() - pos_);
    std::copy_n(out_.out.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

 private:
  static constexpr size_t kChunk = 128 << 10;

  // Feeds the compressor the next chunk of the file, or ends the frame at
  // its end. At most as much as the manifest lists is read: what was read
  // is all that is sent (the store checks it against the hash).
  base::Error compressMore() {
    // One buffer per worker, kept: a fresh one for each file costs page
    // faults for nothing.
    thread_local std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(kChunk);
    if (left_ > 0) {
      ASSIGN_OR_RETURN(auto got,
                       file_.Read(in.get(), static_cast<size_t>(std::min<int64_t>(left_, kChunk))));
      if (got > 0) {
        left_ -= static_cast<int64_t>(got);
        return zw_.Write(std::string_view(in.get(), got));
      }
    }
    ended_ = true;
    return zw_.Close();
  }

  base::File file_;
  int64_t left_;
  base::StringWriter out_;  // compressed, not yet read
  codec::ZstdWriter zw_{out_, 1};
  size_t pos_ = 0;  // of out_ read
  bool ended_ = false;
};

// The upload's view of the compressor, counting the bytes that went out.
struct countedZstd : base::Reader {
  countedZstd(base::File file, int64_t limit) : src(std::move(file), limit), counter(src) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return counter.Read(buf, n); }
  zstdSource src;
  countReader counter;
};

base::Result<base::File> openSource(const std::string& path) {
  return base::File::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// A request body made a piece at a time as it is sent, so that a large one
// is never held whole: piece(i, out) appends the i-th of n pieces. Its
// length, for Content-Length, is counted first by making every piece once.
class piecesReader : public base::Reader {
 public:
  using Piece = std::function<void(size_t i, std::string& out)>;
  piecesReader(size_t n, Piece piece) : n_(n), piece_(std::move(piece)) {}

  base::Result<size_t> Read(char* buf, size_t len) override {
    while (pos_ == buf_.size()) {
      if (next_ == n_) return size_t{0};
      buf_.clear();
      pos_ = 0;
      while (next_ < n_ && buf_.size() < kRefill) piece_(next_++, buf_);
    }
    size_t k = std::min(len, buf_.size() - pos_);
    std::copy_n(buf_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }

  int64_t length() const {
    int64_t total = 0;
    std::string scratch;
    for (size_t i = 0; i < n_; i++) {
      piece_(i, scratch);
      total += static_cast<int64_t>(scratch.size());
      scratch.clear();
    }
    return total;
  }

 private:
  static constexpr size_t kRefill = 64 << 10;

  size_t n_;
  Piece piece_;
  size_t next_ = 0;  // the next piece to make
  std::string buf_;  // made, not yet read
  size_t pos_ = 0;   // of buf_ read
};

web::Body piecesBody(size_t n, piecesReader::Piece piece) {
  auto r = std::make_shared<piecesReader>(n, std::move(piece));
  const int64_t length = r->length();
  return web::Body::Stream(std::move(r), length);
}

// One save of one world: what the steps share.
struct saveRun {
  const base::Context& ctx;
  const Client& client;
  std::string world;
  std::string dir;  // absolute
  state st;
  SaveResult& res;
  std::mutex mu;  // the result's counters while uploads run

  struct sent {
    int64_t bytes = 0;
    bool packed = false;
  };

  base::Result<std::vector<const File*>> missing(const Manifest& m);
  base::Error sendFiles(std::vector<const File*> picked);
  base::Result<sent> sendFile(const File& f);
  base::Result<sent> sendWhole(const File& f, const std::string& src);
  base::Error recheck(const Manifest& m);
  base::Result<PushResult> commit(const Manifest& m, int64_t base, const SaveOptions& opts);
  base::Error sendPack(const std::string& path);
};

// The files whose content the store lacks, one for each content: the first
// in manifest order, as the store answered by hash. The answer is read as
// its text streams past and only marks outlive it, so the sends hold no
// copy of every hash (a first save is told of every one).
base::Result<std::vector<const File*>> saveRun::missing(const Manifest& m) {
  // Manifest entries by hash (then manifest order): the first of a run of
  // equal hashes is the one sent. Raw digests side by side, so that the
  // search for each answered hash stays in a few cache lines.
  std::vector<std::pair<digest, uint32_t>> by_hash(m.Files.size());
  for (uint32_t i = 0; i < by_hash.size(); i++) by_hash[i] = {hashOf(m.Files[i]), i};
  std::sort(by_hash.begin(), by_hash.end());
  std::vector<char> wanted(m.Files.size());
  auto want = [&](std::string_view sha) {
    std::optional<digest> h = digest::FromHex(sha);
    if (!h) return;
    auto it = std::lower_bound(by_hash.begin(), by_hash.end(), std::pair{*h, uint32_t{0}});
    if (it != by_hash.end() && it->first == *h) wanted[it->second] = 1;
  };
  // {"sha256": [...]}, made as it is sent (a tree of every hash costs
  // more, and even the text is megabytes).
  auto ask = [&](size_t i, std::string& out) {
    if (i == 0) {
      out += "{\"sha256\":[";
    } else if (i <= m.Files.size()) {
      if (i > 1) out += ',';
      base::AppendGoJsonString(out, m.Files[i - 1].SHA256);
    } else {
      out += "]}";
    }
  };
  RETURN_IF_ERROR(retry(ctx, [&]() -> base::Error {
    std::string answer;
    RETURN_IF_ERROR(doJSONTextRaw(ctx, client, "POST", "/v1/folders/" + world + "/missing", {}, {},
                                  piecesBody(m.Files.size() + 2, ask), &answer));
    std::fill(wanted.begin(), wanted.end(), 0);
    return base::EachJsonString(answer, "missing", want);
  }));
  std::vector<const File*> picked;
  for (size_t i = 0; i < m.Files.size(); i++) {
    if (wanted[i]) picked.push_back(&m.Files[i]);
  }
  return picked;
}

base::Error saveRun::sendFiles(std::vector<const File*> picked) {
  // One upload for each content the store lacks, the largest first so the
  // workers stay busy to the end.
  std::stable_sort(picked.begin(), picked.end(),
                   [](const File* a, const File* b) { return a->Size > b->Size; });
  int64_t total = 0;
  for (const File* f : picked) total += f->Size;
  return base::ParallelFor(ctx, picked.size(),
                           [&](size_t i) -> base::Error {
                             const File& f = *picked[i];
                             ASSIGN_OR_RETURN(auto s, sendFile(f));
                             Progress p;
                             {
                               std::lock_guard lock(mu);
                               res.Sent++;
                               res.SentWhole += f.Size;
                               res.SentBytes += s.bytes;
                               if (s.packed) res.Packed++;
                               p = {res.SentWhole, total};
                             }
                             if (client.Progress) client.Progress(p);
                             return {};
                           },
                           {.workers = workers(client)});
}

base::Result<saveRun::sent> saveRun::sendFile(const File& f) {
  std::string src = st.src(dir, f.Path);
  auto prev = st.Saved.find(f.Path);
  auto sums = prev == st.Saved.end() ? st.Blocks.end() : st.Blocks.find(prev->second);
  if (sums != st.Blocks.end() && sums->first != hashOf(f) && f.Size > kPackMinSize) {
    ASSIGN_OR_RETURN(auto file, openSource(src));
    base::StringWriter pack;
    auto sum = deltapack::EncodePack(pack, sums->second, file, f.Size, PackLimit(f.Size));
    IGNORE_ERROR(file.Close());  // only read from
    if (sum) {
      if (sum->SHA256 != f.SHA256) return base::Fail(ErrWorldChanged);
      base::Error err = retry(ctx, [&] {
        return putBlob(ctx, client, f.SHA256, sums->first.hex(), kBodyPack, f.Size,
                       web::Body::Bytes(pack.out));
      });
      if (err.ok()) return sent{static_cast<int64_t>(pack.out.size()), true};
      if (!isStatus(err, 422)) return base::Fail(err);
      logger(client).Warn("pack refused; sending the whole file",
                          {{"path", f.Path}, {"err", err.text()}});
    } else if (!sum.error().Is(deltapack::ErrNotSmaller)) {
      return base::Fail(sum.error());
    }
  }
  return sendWhole(f, src);
}

base::Result<saveRun::sent> saveRun::sendWhole(const File& f, const std::string& src) {
  int64_t bytes = 0;
  base::Error err = retry(ctx, [&]() -> base::Error {
    ASSIGN_OR_RETURN(auto file, openSource(src));
    if (f.Size < kZstdMinSize) {
      std::string data(static_cast<size_t>(f.Size), '\0');
      size_t have = 0;
      while (have < data.size()) {
        ASSIGN_OR_RETURN(auto got, file.Read(data.data() + have, data.size() - have));
        if (got == 0) break;
        have += got;
      }
      data.resize(have);
      bytes = static_cast<int64_t>(have);
      return putBlob(ctx, client, f.SHA256, "", kBodyFull, f.Size,
                     web::Body::Bytes(std::move(data)));
    }
    auto body = std::make_shared<countedZstd>(std::move(file), f.Size);
    base::Error put =
        putBlob(ctx, client, f.SHA256, "", kBodyZstd, f.Size, web::Body::Stream(body, -1));
    bytes = body->counter.n;
    return put;
  });
  if (!err.ok()) {
    // The store found other content than the hash says: the file changed
    // after it was hashed.
    if (isStatus(err, 422))
      return base::Fail(
          base::Error::Wrapping(ErrWorldChanged.text() + ": " + err.text(), ErrWorldChanged));
    return base::Fail(err);
  }
  return sent{bytes, false};
}

base::Error saveRun::recheck(const Manifest& m) {
  // On the workers: one at a time, a first save's 22,000 looks cost a few
  // hundred milliseconds.
  return base::ParallelFor(ctx, m.Files.size(),
                           [&](size_t i) -> base::Error {
                             const File& f = m.Files[i];
                             auto now = statFile(st.src(dir, f.Path));
                             if (!now || now->size != f.Size || now->mtime != f.Mtime)
                               return ErrWorldChanged;
                             return {};
                           },
                           {.workers = workers(client), .per_worker = 256});
}

base::Result<PushResult> saveRun::commit(const Manifest& m, int64_t base, const SaveOptions& opts) {
  Query q = {{"base", std::to_string(base)}};
  if (!opts.Name.empty()) q.emplace_back("name", opts.Name);
  if (!opts.CopyOf.World.empty()) {
    q.emplace_back("copyOf", opts.CopyOf.World);
    q.emplace_back("copyVersion", std::to_string(opts.CopyOf.Version));
    q.emplace_back("copyAt", std::to_string(opts.CopyOf.At));
    if (opts.CopyOf.Creative) q.emplace_back("copyCreative", "1");
  }
  if (!opts.Claim.empty()) {
    q.emplace_back("claim", opts.Claim);
    if (opts.Release) q.emplace_back("release", "1");
  }
  web::Headers h = {{"X-Gravelin-Play-Secs", std::to_string(opts.PlaySecs)}};
  base::Json answer;
  // The text is made as it is sent: held whole beside the manifest and the
  // state, it would be the save's largest moment.
  RETURN_IF_ERROR(retry(ctx, [&] {
    return doJSONText(ctx, client, "POST", "/v1/folders/" + world + "/versions", q, h,
                      piecesBody(ManifestPieces(m),
                                 [&](size_t i, std::string& out) { ManifestPiece(m, i, out); }),
                      &answer);
  }));
  // Read once, outside the retry: committing again on the same base would
  // only add a version the store keeps as lost.
  ASSIGN_OR_RETURN(PushResult push, FromJson<PushResult>(answer));
  if (push.Version <= 0) {
    return base::Fail(base::Errorf("the store's answer to the commit has no usable version (%lld)",
                                   static_cast<long long>(push.Version)));
  }
  return push;
}

base::Error saveRun::sendPack(const std::string& path) {
  ASSIGN_OR_RETURN(auto data, base::ReadFile(path));
  return retry(ctx, [&]() -> base::Error {
    auto resp = do_(ctx, client, "PUT", "/v1/folders/" + world + "/pack", {},
                    {{"Content-Type", "application/json"}}, web::Body::Bytes(data));
    if (!resp) return resp.error();
    (*resp)->Close();
    return {};
  });
}

}  // namespace

base::Error Save(const base::Context& ctx, const Client& client, std::string_view world,
                 std::string_view folder, const SaveOptions& opts, SaveResult* result) {
  const auto start = Clock::now();
  SaveResult scratch;
  SaveResult& res = result ? *result : scratch;
  res = {};
  res.World = std::string(world);
  ASSIGN_OR_RETURN(runStart begun, beginRun(client, world, folder));
  const std::string& state_dir = client.StateDir;
  base::Logger& log = logger(client);
  std::string& on_disk = begun.on_disk;
  saveRun run{ctx, client, begun.world, begun.dir, std::move(begun.st), res, {}};
  state& st = run.st;
  const bool same_place = st.Dir == run.dir;
  if (!st.Dir.empty() && !same_place) st.Files.clear();
  st.Dir = run.dir;
  st.extra = opts.Extra;
  res.Base = st.Seq;

  ASSIGN_OR_RETURN(auto hashed, hashFolder(ctx, run.dir, st));
  Manifest& m = hashed.manifest;
  res.Files = static_cast<int>(m.Files.size());
  res.Size = m.Size();
  res.Read = hashed.files_hashed;
  res.ReadBytes = hashed.bytes_hashed;
  res.ReadMs = msSince(start);
  if (base::Error err = m.Check(); !err.ok()) return base::Wrapf(err, "%s", run.dir.c_str());
  RETURN_IF_ERROR(storeState(st, state_dir, &on_disk));

  // A folder that a failed fetch left holding parts of two versions is no
  // version anyone played: the next fetch completes it. (The record is of
  // the folder the state names; another folder is saved as it is.)
  fetchRecord record = same_place ? loadFetchRecord(state_dir, world) : fetchRecord{};
  if (!record.empty()) {
    hashMap local = hashesOf(m.Files);
    if (local != st.Saved && savedOrFetched(local, st.Saved, record)) return ErrFetchUnfinished;
  }

  const auto send_start = Clock::now();
  PushResult push;
  for (int attempt = 0;; attempt++) {
    {
      ASSIGN_OR_RETURN(auto picked, run.missing(m));
      RETURN_IF_ERROR(run.sendFiles(std::move(picked)));
    }
    RETURN_IF_ERROR(run.recheck(m));
    res.SendMs = msSince(send_start);
    auto committed = run.commit(m, opts.Base.value_or(st.Seq), opts);
    if (committed) {
      push = *committed;
      break;
    }
    const HTTPError* e = committed.error().As<HTTPError>();
    if (attempt == 0 && e && e->Code == "missing" && !e->Missing.empty()) {
      log.Warn("server lost files before the save; sending them again",
               {{"world", run.world}, {"files", std::to_string(e->Missing.size())}});
      continue;
    }
    return committed.error();
  }

  res.Push = push;
  st.Seq = push.Version;
  st.Saved = {};
  st.Saved = hashesOf(std::move(m.Files));  // the manifest is not needed again
  m = {};

  if (auto it = st.Saved.find("veltrin-pack.json");
      it != st.Saved.end() && it->second.hex() != st.PackSent) {
    if (base::Error err = run.sendPack(st.src(run.dir, it->first)); !err.ok()) {
      log.Warn("telling the store the world's mods", {{"world", run.world}, {"err", err.text()}});
    } else {
      st.PackSent = it->second.hex();
    }
  }

  // The version stands on the store whatever happens to the state file: a
  // failure here is kept in memory for this process's next save and fetch,
  // and the save is reported as done, so that nobody saves again on the old
  // base.
  if (base::Error err = storeState(st, state_dir, &on_disk); !err.ok()) {
    log.Warn("couldn't record the save", {{"world", run.world}, {"err", err.text()}});
  }
  if (base::Error err = dropFetchRecord(state_dir, world); !err.ok()) {
    log.Warn("couldn't drop the record of an unfinished fetch",
             {{"world", run.world}, {"err", err.text()}});
  }
  res.TotalMs = msSince(start);
  log.Info("world saved", {{"world", run.world},
                           {"version", std::to_string(res.Push.Version)},
                           {"base", std::to_string(res.Base)},
                           {"state", res.Push.State},
                           {"files", std::to_string(res.Files)},
                           {"size", std::to_string(res.Size)},
                           {"read", std::to_string(res.Read)},
                           {"sent", std::to_string(res.Sent)},
                           {"sentBytes", std::to_string(res.SentBytes)},
                           {"packed", std::to_string(res.Packed)},
                           {"ms", std::to_string(res.TotalMs)}});
  return {};
}

}  // namespace worldsync
