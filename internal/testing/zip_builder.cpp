#include "testing/zip_builder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <set>

#include "base/file.h"

namespace testkit {

ZipBuilder& ZipBuilder::Add(std::string name, std::string data, Method method) {
  entries_.push_back({std::move(name), std::move(data), method, false});
  return *this;
}

ZipBuilder& ZipBuilder::Folder(std::string name) {
  if (name.empty() || name.back() != '/') name += '/';
  entries_.push_back({std::move(name), {}, Method::kStore, true});
  return *this;
}

ZipBuilder& ZipBuilder::Append(const ZipBuilder& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
  return *this;
}

namespace {

// A name of the same length not used by any entry, so that it can be swapped
// for the repeated one in the written bytes.
std::string Placeholder(const std::string& name, const std::set<std::string>& used, int n) {
  std::string p = name;
  std::string tag = "#" + std::to_string(n) + "#";
  if (p.size() < tag.size() + 1) return {};
  p.replace(0, tag.size(), tag);
  return used.count(p) ? std::string() : p;
}

}  // namespace

std::string ZipBuilder::Build() const {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  zip_source_keep(out);
  zip_t* z = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr) << zip_error_strerror(&err);
  if (!z) {
    zip_source_free(out);
    return {};
  }
  std::set<std::string> used;
  for (const Entry& e : entries_) used.insert(e.name);
  std::set<std::string> added;
  std::vector<std::pair<std::string, std::string>> swaps;  // placeholder, real name
  int n = 0;
  for (const Entry& e : entries_) {
    std::string name = e.name;
    if (added.count(name)) {
      std::string p = Placeholder(name, used, n++);
      EXPECT_FALSE(p.empty()) << "name too short to repeat: " << name;
      swaps.emplace_back(p, name);
      name = p;
    }
    added.insert(name);
    zip_int64_t idx;
    if (e.folder) {
      idx = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) zip_source_free(src);
    }
    EXPECT_GE(idx, 0) << zip_strerror(z);
    if (idx < 0) continue;
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx),
                             e.method == Method::kStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  EXPECT_EQ(zip_close(z), 0) << zip_strerror(z);
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) == 0 && zip_source_open(out) == 0) {
    bytes.resize(st.size);
    zip_int64_t got = zip_source_read(out, bytes.data(), bytes.size());
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    zip_source_close(out);
  }
  zip_source_free(out);
  for (const auto& [p, name] : swaps) {
    for (size_t at = bytes.find(p); at != std::string::npos; at = bytes.find(p, at + 1)) {
      bytes.replace(at, p.size(), name);
    }
  }
  return bytes;
}

void ZipBuilder::Write(const std::string& path) const {
  ASSERT_TRUE(base::MakeDirs(base::DirName(path)).ok());
  ASSERT_TRUE(base::WriteFileAtomic(path, Build()).ok());
}

}  // namespace testkit
