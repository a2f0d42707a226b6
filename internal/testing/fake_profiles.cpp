#include "testing/fake_profiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "base/json.h"
#include "codec/base64.h"
#include "codec/hash.h"

namespace testkit {
namespace {

constexpr std::string_view kProfilePrefix = "/session/minecraft/profile/";
constexpr std::string_view kTexturePrefix = "/texture/";

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xff);
}

// A PNG chunk: length, type, data and the CRC of type and data.
std::string Chunk(std::string_view type, std::string_view data) {
  std::string out;
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  Put32(out, codec::Crc32(0, body.data(), body.size()));
  return out;
}

}  // namespace

FakeProfiles::FakeProfiles() {
  server_.routes().Get(
      ".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
}

FakeProfiles::~FakeProfiles() {
  StopStalls();
  server_.Stop();
}

base::Error FakeProfiles::Start(int port) { return server_.Start(port); }

std::string FakeProfiles::url() const { return server_.url(); }

void FakeProfiles::AddPlayer(const std::string& key, std::string skin_png) {
  SetProfile(key, AddSkin(key, std::move(skin_png)));
}

std::string FakeProfiles::AddSkin(const std::string& name, std::string bytes) {
  std::lock_guard lock(mu_);
  skins_[name] = std::move(bytes);
  return url() + std::string(kTexturePrefix) + name;
}

void FakeProfiles::SetProfile(const std::string& key, const std::string& skin_url) {
  SetProfileBody(key, ProfileBody(key, TexturesValue(skin_url)));
}

void FakeProfiles::SetProfileBody(const std::string& key, std::string body) {
  std::lock_guard lock(mu_);
  profiles_[key] = std::move(body);
}

std::string FakeProfiles::ProfileBody(const std::string& key, const std::string& value) {
  base::Json profile = {
      {"id", key}, {"name", "Player"}, {"properties", {{{"name", "textures"}, {"value", value}}}}};
  return base::DumpJson(profile, base::JsonStyle::kCompact);
}

std::string FakeProfiles::TexturesValue(const std::string& skin_url) {
  base::Json textures = {{"timestamp", 1766743200000},
                         {"profileId", "0"},
                         {"textures", {{"SKIN", {{"url", skin_url}}}}}};
  return codec::EncodeBase64(base::DumpJson(textures, base::JsonStyle::kCompact));
}

void FakeProfiles::serve(const httplib::Request& req, httplib::Response& res) {
  RequestLog::Taken taken = Record(req);
  if (AnswerFault(taken, res)) return;
  {
    std::lock_guard lock(mu_);
    std::string_view path = req.path;
    if (path.starts_with(kProfilePrefix)) {
      auto it = profiles_.find(std::string(path.substr(kProfilePrefix.size())));
      if (it == profiles_.end()) {
        res.status = 204;
      } else {
        res.status = 200;
        res.set_content(it->second, "application/json");
      }
    } else if (auto it = path.starts_with(kTexturePrefix)
                             ? skins_.find(std::string(path.substr(kTexturePrefix.size())))
                             : skins_.end();
               it != skins_.end()) {
      res.status = 200;
      res.set_content(it->second, "image/png");
    } else {
      res.status = 404;
      res.set_content("not found", "text/plain");
    }
  }
  ShapeBody(taken, res);
}

codec::Image MakeSkin(int width, int height, codec::Rgba fill) {
  return {width, height, std::vector<codec::Rgba>(static_cast<size_t>(width) * height, fill)};
}

std::string SkinPng(const codec::Image& skin) {
  auto png = codec::EncodePng(skin);
  EXPECT_TRUE(png) << png.error().text();
  return png ? *png : std::string();
}

std::string PngClaimingSize(int width, int height) {
  std::string ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  // A zlib stream of nothing: the header is all a reader of sizes looks at.
  std::string idat("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) +
         Chunk("IEND", "");
}

}  // namespace testkit
