// Hashes and checksums: SHA-1, SHA-256, SHA-512 (OpenSSL), CRC-32 (zlib's)
// and CRC-32C (ISA-L), lowercase hex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace codec {

enum class HashKind { kSha1, kSha256, kSha512 };

// A streaming hash.
class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void Update(std::string_view data);
  void Update(const void* data, size_t n) {
    Update(std::string_view(static_cast<const char*>(data), n));
  }
  // The raw digest; the hasher starts over afterwards.
  std::string Finish();
  // The digest in lowercase hex; the hasher starts over afterwards.
  std::string FinishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One-shot digests in lowercase hex.
std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);
std::string Sha512Hex(std::string_view data);

// The digest of a file's whole content in lowercase hex, read in pieces
// ("open <path>: ..." or "read <path>: ..." when it cannot be read).
base::Result<std::string> HashFileHex(const std::string& path, HashKind kind);

// Raw SHA-256 of data (32 bytes).
std::array<uint8_t, 32> Sha256(std::string_view data);

std::string Hex(std::string_view bytes);  // lowercase
// Whether s is exactly n lowercase hex digits.
bool IsLowerHex(std::string_view s, size_t n);

// CRC-32 (IEEE, as zlib and gzip): start with crc = 0.
uint32_t Crc32(uint32_t crc, const void* data, size_t n);
// CRC-32C (Castagnoli): start with crc = 0.
uint32_t Crc32c(uint32_t crc, const void* data, size_t n);

}  // namespace codec
