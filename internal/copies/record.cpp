#include "copies/record.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "base/file.h"
#include "base/json.h"
#include "codec/hash.h"

namespace copies {

const base::Error ErrWorldChanged = base::Error::New("the world changed while it was being copied");
const base::Error ErrNoCopy = base::Error::New("that copy isn't here");
const base::Error ErrDamaged = base::Error::New("damaged copy of this file");

int64_t Copy::Newest() const {
  int64_t newest = 0;
  for (const File& f : Files) newest = std::max(newest, f.Mtime);
  return newest;
}

int64_t Copy::Size() const {
  int64_t total = 0;
  for (const File& f : Files) total += f.Size;
  return total;
}

std::string EncodeInfo(const Info& info) {
  base::Json j = base::Json::object();
  j["name"] = info.Name;
  j["path"] = info.Path;
  j["edition"] = info.Edition;
  if (!info.Launcher.empty()) j["launcher"] = info.Launcher;
  if (!info.Instance.empty()) j["instance"] = info.Instance;
  return base::DumpJson(j, base::JsonStyle::kCompact);
}

std::string EncodeCopy(const Copy& copy) {
  base::Json files = base::Json::array();
  for (const File& f : copy.Files) {
    base::Json e = base::Json::object();
    e["path"] = f.Path;
    e["size"] = f.Size;
    e["mtime"] = f.Mtime;
    e["sha256"] = f.SHA256;
    files.push_back(std::move(e));
  }
  base::Json j = base::Json::object();
  j["taken"] = copy.Taken;
  j["files"] = std::move(files);
  if (!copy.Dirs.empty()) j["dirs"] = copy.Dirs;
  if (copy.WhilePlaying) j["whilePlaying"] = true;
  return base::DumpJson(j, base::JsonStyle::kCompact);
}

namespace {

base::Result<base::Json> ParseObject(std::string_view text) {
  ASSIGN_OR_RETURN(auto j, base::ParseJson(text));
  if (!j.is_object()) return base::Fail(base::Error::New("not a JSON object"));
  return j;
}

}  // namespace

base::Result<Info> DecodeInfo(std::string_view text) {
  ASSIGN_OR_RETURN(auto j, ParseObject(text));
  Info info;
  info.Name = base::GetString(j, "name");
  info.Path = base::GetString(j, "path");
  info.Edition = base::GetString(j, "edition");
  info.Launcher = base::GetString(j, "launcher");
  info.Instance = base::GetString(j, "instance");
  return info;
}

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads a copy record as its text streams past, without building the JSON
// tree first: records of big worlds run to megabytes, and thinning or a
// world page reads many. Leniency as base/json: names match exactly, else
// without regard to case (an exact one wins); a value of the wrong type
// reads as empty; unknown fields are passed over.
class CopyReader final : public nlohmann::json_sax<base::Json> {
 public:
  enum Slot { kNone, kTaken, kFiles, kDirs, kWhilePlaying, kPath, kSize, kMtime, kSha, kSlots };

  Copy copy;
  bool object = false;  // the text is a JSON object
  std::string error;

  bool null() override { return Scalar(); }
  bool boolean(bool v) override {
    if (skip_ == 0 && Take() == kWhilePlaying) copy.WhilePlaying = v;
    return true;
  }
  bool number_integer(number_integer_t v) override { return Int(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return Int(v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::optional<int64_t>(v)
                   : std::nullopt);
  }
  bool number_float(number_float_t v, const string_t&) override {
    // 3.0 or 1e3 are integers written another way; 3.5 is not.
    bool integral = std::trunc(v) == v && v >= -0x1p63 && v < 0x1p63;
    return Int(integral ? std::optional<int64_t>(static_cast<int64_t>(v)) : std::nullopt);
  }
  bool string(string_t& v) override {
    if (skip_ > 0) return true;
    if (!frames_.empty() && frames_.back() == kDirsArray) {
      copy.Dirs.push_back(std::move(v));
      return true;
    }
    switch (Take()) {
      case kPath:
        file_.Path = std::move(v);
        break;
      case kSha:
        file_.SHA256 = std::move(v);
        break;
      default:
        break;
    }
    return true;
  }
  bool binary(binary_t&) override { return Scalar(); }

  bool start_object(std::size_t) override {
    if (!Deeper()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (frames_.empty()) {
      object = true;
      return Push(kTop);
    }
    if (frames_.back() == kFilesArray) {
      file_ = File();
      return Push(kFile);
    }
    Take();  // an object is no value of any field here
    return Skip();
  }
  bool end_object() override { return End(); }
  bool start_array(std::size_t) override {
    if (!Deeper()) return false;
    if (skip_ > 0) return ++skip_, true;
    if (frames_.empty()) return false;  // not an object: nothing to read
    Slot slot = frames_.back() == kTop || frames_.back() == kFile ? Take() : kNone;
    if (slot == kFiles) {
      copy.Files.clear();
      return Push(kFilesArray);
    }
    if (slot == kDirs) {
      copy.Dirs.clear();
      return Push(kDirsArray);
    }
    return Skip();
  }
  bool end_array() override { return End(); }

  bool key(string_t& k) override {
    if (skip_ > 0 || frames_.empty()) return true;
    static constexpr std::pair<std::string_view, Slot> kTopKeys[] = {
        {"taken", kTaken}, {"files", kFiles}, {"dirs", kDirs}, {"whilePlaying", kWhilePlaying}};
    static constexpr std::pair<std::string_view, Slot> kFileKeys[] = {
        {"path", kPath}, {"size", kSize}, {"mtime", kMtime}, {"sha256", kSha}};
    target_ = kNone;
    const bool top = frames_.back() == kTop;
    for (auto [name, slot] : top ? std::span(kTopKeys) : std::span(kFileKeys)) {
      int quality = k == name ? 2 : EqualFold(k, name) ? 1 : 0;
      int& seen = top ? top_seen_[slot] : file_seen_[slot];
      if (quality == 0 || (quality == 1 && seen > 0)) continue;
      seen = quality;
      target_ = slot;
      Reset(slot);  // a wrong type reads as empty
      break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  enum Frame { kTop, kFilesArray, kFile, kDirsArray };
  static constexpr size_t kMaxDepth = 10000;

  // The field the value that comes now belongs to; each value is taken once.
  Slot Take() { return std::exchange(target_, kNone); }
  void Reset(Slot slot) {
    switch (slot) {
      case kTaken:
        copy.Taken = 0;
        break;
      case kFiles:
        copy.Files.clear();
        break;
      case kDirs:
        copy.Dirs.clear();
        break;
      case kWhilePlaying:
        copy.WhilePlaying = false;
        break;
      case kPath:
        file_.Path.clear();
        break;
      case kSize:
        file_.Size = 0;
        break;
      case kMtime:
        file_.Mtime = 0;
        break;
      case kSha:
        file_.SHA256.clear();
        break;
      default:
        break;
    }
  }
  bool Scalar() {
    if (skip_ == 0) Take();
    return true;
  }
  bool Int(std::optional<int64_t> v) {
    if (skip_ > 0 || !v) return Scalar();
    switch (Take()) {
      case kTaken:
        copy.Taken = *v;
        break;
      case kSize:
        file_.Size = *v;
        break;
      case kMtime:
        file_.Mtime = *v;
        break;
      default:
        break;
    }
    return true;
  }
  bool Deeper() {
    if (++depth_ > kMaxDepth) {
      error = "json: nesting too deep";
      return false;
    }
    return true;
  }
  bool Push(Frame f) {
    frames_.push_back(f);
    if (f == kTop) std::fill(std::begin(top_seen_), std::end(top_seen_), 0);
    if (f == kFile) std::fill(std::begin(file_seen_), std::end(file_seen_), 0);
    return true;
  }
  bool Skip() {
    skip_ = 1;
    return true;
  }
  bool End() {
    --depth_;
    if (skip_ > 0) return --skip_, true;
    if (frames_.empty()) return true;
    if (frames_.back() == kFile) copy.Files.push_back(std::move(file_));
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
  size_t depth_ = 0;
  int skip_ = 0;  // open objects and arrays being passed over
  Slot target_ = kNone;
  int top_seen_[kSlots] = {};
  int file_seen_[kSlots] = {};
  File file_;
};

// Reads exactly the compact form EncodeCopy writes, with plain strings
// (printable ASCII without escapes), at the speed of the bytes: what the
// store itself wrote is nearly every record there is. Anything else gives
// none, and the lenient reader reads it instead.
class WrittenReader {
 public:
  explicit WrittenReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Copy> Read() {
    Copy copy;
    if (!Lit("{\"taken\":") || !Int(copy.Taken) || !Lit(",\"files\":[")) return std::nullopt;
    // Each entry takes a hundred bytes and more.
    copy.Files.reserve(static_cast<size_t>(end_ - p_) / 128);
    if (!Lit("]")) {
      do {
        File& f = copy.Files.emplace_back();
        if (!Lit("{\"path\":\"") || !Str(f.Path) || !Lit(",\"size\":") || !Int(f.Size) ||
            !Lit(",\"mtime\":") || !Int(f.Mtime) || !Lit(",\"sha256\":\"") || !Str(f.SHA256) ||
            !Lit("}")) {
          return std::nullopt;
        }
      } while (Lit(","));
      if (!Lit("]")) return std::nullopt;
    }
    if (Lit(",\"dirs\":[") && !Lit("]")) {
      do {
        if (!Lit("\"") || !Str(copy.Dirs.emplace_back())) return std::nullopt;
      } while (Lit(","));
      if (!Lit("]")) return std::nullopt;
    }
    if (Lit(",\"whilePlaying\":true")) copy.WhilePlaying = true;
    if (!Lit("}")) return std::nullopt;
    return copy;  // what follows the record is ignored, as by the lenient reader
  }

 private:
  bool Lit(std::string_view s) {
    if (static_cast<size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) {
      return false;
    }
    p_ += s.size();
    return true;
  }
  // The rest of a string whose opening quote is read, and its closing one.
  bool Str(std::string& out) {
    const char* start = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
      ++p_;
    }
    return false;
  }
  // A JSON integer: no leading zeros, no fraction or exponent, fitting 64
  // bits.
  bool Int(int64_t& out) {
    const char* digits = p_ < end_ && *p_ == '-' ? p_ + 1 : p_;
    if (digits >= end_ || *digits < '0' || *digits > '9') return false;
    if (*digits == '0' && digits + 1 < end_ && digits[1] >= '0' && digits[1] <= '9') return false;
    auto [next, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc()) return false;
    if (next < end_ && (*next == '.' || *next == 'e' || *next == 'E')) return false;
    p_ = next;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

base::Result<Copy> DecodeCopy(std::string_view text) {
  if (auto copy = WrittenReader(text).Read()) return std::move(*copy);
  CopyReader reader;
  // Only the first value counts; what follows it is ignored.
  bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, false);
  if (!reader.object) {
    return base::Fail(
        base::Error::New(reader.error.empty() ? "not a JSON object" : "json: " + reader.error));
  }
  if (!ok)
    return base::Fail(
        base::Error::New(reader.error.empty() ? "json: bad record" : "json: " + reader.error));
  return std::move(reader.copy);
}

base::Error CheckHashes(const Copy& copy) {
  for (const File& f : copy.Files) {
    if (!codec::IsLowerHex(f.SHA256, 64)) {
      return base::Errorf("bad hash in copy: %s", base::Quote(f.SHA256).c_str());
    }
  }
  return {};
}

std::optional<int64_t> RecordName(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  int64_t value = 0;
  // Decimal only: an optional minus sign, then digits and nothing else.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

base::Error CheckPath(std::string_view rel) {
  auto bad = [&] { return base::Errorf("bad path in copy: %s", base::Quote(rel).c_str()); };
  if (rel.empty() || rel.front() == '/' || rel.find('\\') != std::string_view::npos) return bad();
  if (base::CleanPath(rel) != rel) return bad();
  if (rel == ".." || rel.starts_with("../")) return bad();
  return {};
}

bool LeftOut(std::string_view rel) {
  if (rel == "session.lock") return true;
  size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return name.starts_with("DistantHorizons.sqlite") || name.starts_with(".veltrin-part-") ||
         name.starts_with(".gravelin-part-");
}

}  // namespace copies
