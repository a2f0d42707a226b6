#include "codec/zip.h"

#include <zip.h>

#include <algorithm>

#include "base/file.h"

namespace codec {

struct ZipReader::Impl {
  std::string data;  // the archive's bytes when opened from memory
  zip_t* zip = nullptr;
  uint64_t total_left = UINT64_MAX;
  ~Impl() {
    if (zip) zip_discard(zip);
  }
};

namespace {

base::Error ZipError(zip_error_t* err, std::string_view subject) {
  std::string text = std::string(subject) + ": " + zip_error_strerror(err);
  return base::Error::New(std::move(text));
}

}  // namespace

// One entry's stream, counting against the entry's and the archive's caps.
class EntryReader : public base::Reader {
 public:
  EntryReader(ZipReader::Impl& owner, zip_file_t* file, std::string name, uint64_t limit)
      : owner_(owner), file_(file), name_(std::move(name)), left_(limit) {}
  ~EntryReader() override { zip_fclose(file_); }

  base::Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0) return 0;
    zip_int64_t got = zip_fread(file_, buf, n);
    if (got < 0) {
      return base::Fail(ZipError(zip_file_get_error(file_), "zip: read " + name_));
    }
    auto k = static_cast<uint64_t>(got);
    if (k > left_) return base::Fail(base::Errorf("zip: %s is too long", name_.c_str()));
    if (k > owner_.total_left) return base::Fail(base::Error::New("zip: archive is too long"));
    left_ -= k;
    owner_.total_left -= k;
    return static_cast<size_t>(k);
  }

 private:
  ZipReader::Impl& owner_;
  zip_file_t* file_;
  std::string name_;
  uint64_t left_;
};

ZipReader::ZipReader() : impl_(std::make_unique<Impl>()) {}
ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

namespace {

base::Error ListEntries(zip_t* zip, std::vector<ZipEntry>& out) {
  zip_int64_t n = zip_get_num_entries(zip, 0);
  if (n < 0) return base::Error::New("zip: can't count entries");
  out.reserve(static_cast<size_t>(n));
  for (zip_int64_t i = 0; i < n; i++) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0) {
      return ZipError(zip_get_error(zip), "zip: entry " + std::to_string(i));
    }
    ZipEntry e;
    e.index = static_cast<size_t>(i);
    if (st.valid & ZIP_STAT_NAME) e.name = st.name;
    if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
    out.push_back(std::move(e));
  }
  return {};
}

}  // namespace

base::Result<ZipReader> ZipReader::OpenFile(const std::string& path) {
  // libzip reads an empty file as an empty archive; nothing of ours is one.
  if (auto info = base::Stat(path); info && info->is_regular() && info->size == 0) {
    return base::Fail(base::Error::New("zip: open " + path + ": Not a zip archive"));
  }
  ZipReader r;
  int code = 0;
  r.impl_->zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!r.impl_->zip) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    base::Error e = ZipError(&err, "zip: open " + path);
    zip_error_fini(&err);
    return base::Fail(e);
  }
  RETURN_IF_ERROR(ListEntries(r.impl_->zip, r.entries_));
  return r;
}

base::Result<ZipReader> ZipReader::OpenMemory(std::string data) {
  if (data.empty()) return base::Fail(base::Error::New("zip: Not a zip archive"));
  ZipReader r;
  r.impl_->data = std::move(data);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(r.impl_->data.data(), r.impl_->data.size(), 0, &err);
  if (!src) {
    base::Error e = ZipError(&err, "zip");
    zip_error_fini(&err);
    return base::Fail(e);
  }
  r.impl_->zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!r.impl_->zip) {
    zip_source_free(src);
    base::Error e = ZipError(&err, "zip");
    zip_error_fini(&err);
    return base::Fail(e);
  }
  zip_error_fini(&err);
  RETURN_IF_ERROR(ListEntries(r.impl_->zip, r.entries_));
  return r;
}

void ZipReader::SetTotalLimit(uint64_t limit) { impl_->total_left = limit; }

std::vector<size_t> ZipReader::Find(std::string_view name) const {
  std::vector<size_t> out;
  for (const ZipEntry& e : entries_) {
    if (e.name == name) out.push_back(e.index);
  }
  return out;
}

base::Result<std::unique_ptr<base::Reader>> ZipReader::Open(size_t index, uint64_t limit) {
  if (index >= entries_.size()) return base::Fail(base::Errorf("zip: no entry %zu", index));
  zip_file_t* f = zip_fopen_index(impl_->zip, index, 0);
  if (!f) {
    return base::Fail(ZipError(zip_get_error(impl_->zip), "zip: open " + entries_[index].name));
  }
  return std::unique_ptr<base::Reader>(
      std::make_unique<EntryReader>(*impl_, f, entries_[index].name, limit));
}

base::Result<std::string> ZipReader::Read(size_t index, size_t limit) {
  if (index < entries_.size() && entries_[index].size > limit) {
    return base::Fail(base::Errorf("zip: %s is too long: more than %zu bytes",
                                   entries_[index].name.c_str(), limit));
  }
  ASSIGN_OR_RETURN(auto r, Open(index, static_cast<uint64_t>(limit) + 1));
  auto data = base::ReadAll(*r, limit);
  if (!data) return base::Fail(base::Wrap(data.error(), "zip: " + entries_[index].name));
  return data;
}

}  // namespace codec
