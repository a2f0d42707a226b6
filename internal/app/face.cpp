#include "app/face.h"

#include <utility>

#include "base/datafiles.h"
#include "base/file.h"
#include "base/io.h"
#include "base/json.h"
#include "codec/base64.h"

namespace app {
namespace {

constexpr size_t kMaxBody = 1 << 20;        // profiles and skins are a few KiB
constexpr size_t kMaxCacheFile = 64 << 10;  // an 8 by 8 PNG is under 1 KiB
constexpr int kFace = 8;

const base::Error& ErrNoSkin() {
  static const base::Error e = base::Error::New("no skin");
  return e;
}

bool SkinSize(int width, int height) { return width == 64 && (height == 64 || height == 32); }

base::Error WrongSkin(int width, int height) {
  return base::Errorf("skin is %dx%d", width, height);
}

std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// src over dst, both straight alpha, dst opaque.
codec::Rgba Over(codec::Rgba dst, codec::Rgba src) {
  auto mix = [&](uint8_t d, uint8_t s) {
    return static_cast<uint8_t>((s * src.a + d * (255 - src.a) + 127) / 255);
  };
  return {mix(dst.r, src.r), mix(dst.g, src.g), mix(dst.b, src.b), 255};
}

}  // namespace

std::string faceKey(std::string_view uuid) {
  std::string key;
  key.reserve(32);
  for (char c : uuid) {
    if (c == '-') continue;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) || key.size() == 32) return {};
    key += c;
  }
  return key.size() == 32 ? key : std::string();
}

base::Result<codec::Image> faceOf(const codec::Image& skin) {
  if (!SkinSize(skin.width, skin.height)) return base::Fail(WrongSkin(skin.width, skin.height));
  codec::Image face{kFace, kFace, std::vector<codec::Rgba>(kFace * kFace)};
  for (int y = 0; y < kFace; y++) {
    for (int x = 0; x < kFace; x++) {
      face.at(x, y) = skin.at(8 + x, 8 + y);
      face.at(x, y).a = 255;
    }
  }
  const codec::Rgba corner = skin.at(40, 8);
  bool plain = true;
  for (int y = 0; y < kFace && plain; y++) {
    for (int x = 0; x < kFace && plain; x++) plain = skin.at(40 + x, 8 + y) == corner;
  }
  if (!plain) {
    for (int y = 0; y < kFace; y++) {
      for (int x = 0; x < kFace; x++) face.at(x, y) = Over(face.at(x, y), skin.at(40 + x, 8 + y));
    }
  }
  return face;
}

FaceCache::FaceCache(const base::Context& ctx, Options options)
    : options_(std::move(options)),
      client_(options_.client ? *options_.client : web::Client::Shared()),
      log_(options_.log ? options_.log : base::Logger::Discard()),
      textures_(web::ParseUrl(options_.endpoints.textures)),
      tasks_(ctx) {}

FaceCache::~FaceCache() { Stop(); }

void FaceCache::Stop() {
  tasks_.Cancel();
  tasks_.Wait();
}

std::string FaceCache::path(const std::string& key) const {
  return base::JoinPath(base::JoinPath(options_.data, base::datafiles::kFaces), key + ".png");
}

void FaceCache::load(const std::string& key, FaceEntry& entry) const {
  std::string file = path(key);
  auto png = base::ReadFile(file, kMaxCacheFile);
  if (!png) return;
  auto info = base::Stat(file);
  auto img = codec::DecodePng(*png);
  // Only what we write counts: anything else there is as good as missing.
  if (!info || !img || img->width != kFace || img->height != kFace) return;
  entry.img = std::make_shared<const codec::Image>(std::move(*img));
  entry.when = base::Time(
      std::chrono::duration_cast<base::Time::duration>(std::chrono::nanoseconds(info->mtime_ns)));
}

FaceImage FaceCache::Face(std::string_view uuid) {
  std::string key = faceKey(uuid);
  if (key.empty()) return nullptr;
  FaceImage img;
  bool fetch = false;
  {
    std::lock_guard lock(faceMu);
    auto [it, made] = faces.try_emplace(key);
    if (made) load(key, it->second);
    FaceEntry& entry = it->second;
    base::Time now = tasks_.context().clock().Now();
    // A time ahead of now means the clock was set back: the age is unknown.
    if (entry.when == base::Time{} || now - entry.when > options_.times.refresh ||
        entry.when > now) {
      entry.when = now;
      fetch = !tasks_.context().Done();
    }
    img = entry.img;
  }
  if (fetch) tasks_.Go([this, key](const base::Context&) { getFace(key); });
  return img;
}

void FaceCache::getFace(const std::string& key) {
  base::Context ctx = tasks_.context().WithTimeout(options_.times.fetch);
  auto img = fetchFace(ctx, key);
  if (!img) {
    {
      // The next try comes `retry` from now at the earliest.
      std::lock_guard lock(faceMu);
      faces[key].when =
          tasks_.context().clock().Now() - (options_.times.refresh - options_.times.retry);
    }
    log_->Printf("face %s: %s", key.c_str(), img.error().text().c_str());
    return;
  }
  // The file only spares a fetch after a restart: failing to write it is
  // not worth a word, the face is shown all the same.
  if (auto png = codec::EncodePng(*img);
      png && base::MakeDirs(base::DirName(path(key)), base::kFolderMode).ok()) {
    IGNORE_ERROR(base::WriteFileAtomic(path(key), *png, base::kSharedFile));
  }
  {
    std::lock_guard lock(faceMu);
    faces[key].img = std::make_shared<const codec::Image>(std::move(*img));
  }
  if (options_.redraw) options_.redraw();
}

base::Result<std::string> FaceCache::skinAddress(const std::string& url) const {
  auto skin = web::ParseUrl(url);
  // Skins come from the texture host alone: a profile naming any other
  // place (this computer, say) gets no request from us.
  if (!skin || !textures_ || skin->host != textures_->host || skin->port != textures_->port) {
    return base::Fail(ErrNoSkin());
  }
  const web::Url& t = *textures_;
  std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  return t.scheme + "://" + host + (t.port.empty() ? "" : ":" + t.port) + skin->path;
}

base::Result<codec::Image> FaceCache::fetchFace(const base::Context& ctx, const std::string& key) {
  ASSIGN_OR_RETURN(std::string body, get(ctx, WithoutTrailingSlash(options_.endpoints.profiles) +
                                                  "/session/minecraft/profile/" + key));
  ASSIGN_OR_RETURN(base::Json profile, base::ParseJson(body));
  const base::Json* textures = nullptr;
  if (const base::Json* props = base::Field(profile, "properties"); props && props->is_array()) {
    for (const base::Json& p : *props) {
      if (base::GetString(p, "name") == "textures") {
        textures = &p;
        break;
      }
    }
  }
  if (!textures) return base::Fail(ErrNoSkin());
  ASSIGN_OR_RETURN(std::string decoded, codec::DecodeBase64(base::GetString(*textures, "value")));
  ASSIGN_OR_RETURN(base::Json value, base::ParseJson(decoded));
  const base::Json* skin = base::Field(value, "textures");
  skin = skin ? base::Field(*skin, "SKIN") : nullptr;
  ASSIGN_OR_RETURN(std::string url, skinAddress(skin ? base::GetString(*skin, "url") : ""));

  ASSIGN_OR_RETURN(std::string png, get(ctx, url));
  // The header first: a skin claiming a huge size is refused before its
  // pixels cost any memory.
  ASSIGN_OR_RETURN(codec::PngSize size, codec::ReadPngSize(png));
  if (!SkinSize(size.width, size.height)) return base::Fail(WrongSkin(size.width, size.height));
  ASSIGN_OR_RETURN(codec::Image image, codec::DecodePng(png));
  return faceOf(image);
}

base::Result<std::string> FaceCache::get(const base::Context& ctx, const std::string& url) {
  web::Request req;
  req.url = url;
  ASSIGN_OR_RETURN(auto res, client_.Do(ctx, req));
  if (res->status() != 200) return base::Fail(base::Error::New(web::StatusLine(*res)));
  std::string body;
  while (body.size() < kMaxBody) {
    ASSIGN_OR_RETURN(size_t n, base::ReadAppend(*res, body, kMaxBody - body.size()));
    if (n == 0) break;
  }
  res->Close();
  return body;
}

}  // namespace app
