// A blob upload's body taken as it arrives: decoded ("zstd"), hashed and
// kept in the blob's own buffer, so that the fake store answers right after
// the body's last byte instead of reading it whole and then working on it.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/hash.h"

namespace testkit {

class BlobUpload {
 public:
  enum class Kind { kFull, kZstd, kPack, kUnknown };

  struct Options {
    size_t limit = 0;        // content (a pack's body) of more bytes is refused
    bool keep_zstd = false;  // a "zstd" body is kept as it came
    bool keep_body = false;  // any body is kept as it came (always a "pack")
  };

  // Reads X-Gravelin-Body and X-Gravelin-Size of the request.
  BlobUpload(const httplib::Request& req, Options options);
  ~BlobUpload();
  BlobUpload(const BlobUpload&) = delete;
  BlobUpload& operator=(const BlobUpload&) = delete;

  void Take(std::string_view data);
  // The body has ended.
  void End();

  Kind kind() const { return kind_; }
  int64_t size() const { return size_; }         // X-Gravelin-Size; -1 when absent
  bool bad_size() const { return bad_size_; }    // X-Gravelin-Size isn't a size
  bool past_size() const { return past_size_; }  // more content came than it said
  // Why the body can't be taken (the stream is broken, or over the limit);
  // empty when it can.
  const std::string& error() const { return error_; }
  // The content's SHA-256 in hex ("full" and "zstd", once ended).
  const std::string& sha() const { return sha_; }

  std::string content;  // "full" and "zstd": what the body holds
  std::string body;     // the body as it came, when kept
  bool kept() const { return keep_; }

 private:
  struct Zstd;
  // How many content bytes are kept: the size said, else the limit.
  size_t cap() const;
  void decode(std::string_view data);
  void overflow();
  void fail(std::string why);
  bool failed() const { return !error_.empty() || past_size_; }

  Options options_;
  Kind kind_ = Kind::kUnknown;
  int64_t size_ = -1;
  bool bad_size_ = false;
  bool past_size_ = false;
  bool keep_ = false;  // the body is kept as it came
  bool ended_ = false;
  std::string error_;
  std::string sha_;
  codec::Hasher hash_{codec::HashKind::kSha256};
  std::unique_ptr<Zstd> zstd_;
};

}  // namespace testkit
