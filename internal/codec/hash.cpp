#include "codec/hash.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "base/fd.h"

namespace codec {

namespace {

// The algorithm fetched from its provider once, kept for the process: with
// the built-in objects every init looks it up again under a lock, which
// costs more than hashing a small file.
const EVP_MD* Fetched(const char* name, const EVP_MD* builtin) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : builtin;
}

const EVP_MD* Digest(HashKind kind) {
  switch (kind) {
    case HashKind::kSha1: {
      static const EVP_MD* const md = Fetched("SHA1", EVP_sha1());
      return md;
    }
    case HashKind::kSha256:
      break;
    case HashKind::kSha512: {
      static const EVP_MD* const md = Fetched("SHA512", EVP_sha512());
      return md;
    }
  }
  static const EVP_MD* const md = Fetched("SHA256", EVP_sha256());
  return md;
}

}  // namespace

struct Hasher::Impl {
  const EVP_MD* md = nullptr;
  EVP_MD_CTX* ctx = nullptr;

  explicit Impl(HashKind kind) : md(Digest(kind)), ctx(EVP_MD_CTX_new()) {
    // Allocation failure of a few bytes is not something a caller can handle.
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) std::abort();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashKind kind) : impl_(std::make_unique<Impl>(kind)) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

std::string Hasher::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, digest, &len);
  EVP_DigestInit_ex(impl_->ctx, impl_->md, nullptr);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string Hasher::FinishHex() { return Hex(Finish()); }

namespace {

std::string OneShotHex(HashKind kind, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, Digest(kind), nullptr);
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace

base::Result<std::string> HashFileHex(const std::string& path, HashKind kind) {
  ASSIGN_OR_RETURN(base::File f, base::File::Open(path, O_RDONLY));
  Hasher h(kind);
  std::string buf(256 << 10, '\0');
  for (;;) {
    ASSIGN_OR_RETURN(size_t n, f.Read(buf.data(), buf.size()));
    if (n == 0) break;
    h.Update(buf.data(), n);
  }
  return h.FinishHex();
}

std::string Sha1Hex(std::string_view data) { return OneShotHex(HashKind::kSha1, data); }
std::string Sha256Hex(std::string_view data) { return OneShotHex(HashKind::kSha256, data); }
std::string Sha512Hex(std::string_view data) { return OneShotHex(HashKind::kSha512, data); }

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, Digest(HashKind::kSha256), nullptr);
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

bool IsLowerHex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  // Without an early exit the loop runs on vector lanes: every hash that
  // names a blob or a manifest entry is checked, often more than once.
  bool ok = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    ok &= static_cast<unsigned char>(u - '0') < 10 || static_cast<unsigned char>(u - 'a') < 6;
  }
  return ok;
}

// Both CRCs come from ISA-L, which picks carry-less multiplication (and the
// CRC-32C instruction) where the processor has them: every 4 KiB block of a
// hashed file gets both, and zlib 1.2's tables are a tenth of the speed.

uint32_t Crc32(uint32_t crc, const void* data, size_t n) {
  // ISA-L's reflected CRC-32 is zlib's crc32, starting value included.
  if (n == 0) return crc;
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), n);
}

uint32_t Crc32c(uint32_t crc, const void* data, size_t n) {
  // ISA-L's iSCSI CRC neither inverts its register on the way in nor on the
  // way out, and takes an int length.
  auto p = static_cast<unsigned char*>(const_cast<void*>(data));
  uint32_t reg = ~crc;
  while (n > 0) {
    const size_t step = std::min<size_t>(n, size_t{1} << 30);
    reg = crc32_iscsi(p, static_cast<int>(step), reg);
    p += step;
    n -= step;
  }
  return ~reg;
}

}  // namespace codec
