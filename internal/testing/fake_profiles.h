// An in-process profile service and texture host of the game on 127.0.0.1,
// one server for both:
//
//   /session/minecraft/profile/<key>   a player's profile; its "textures"
//                                      property names the player's skin
//   /texture/<name>                    skin images
//
//   testkit::FakeProfiles profiles;
//   ASSERT_TRUE(profiles.Start().ok());
//   profiles.AddPlayer(key, testkit::SkinPng(skin));
//   endpoints = {profiles.url(), profiles.url()};
//
// An unknown key is answered 204 with no body, as the real service does.
// Requests are recorded and faults scripted as for every fake (RequestLog).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "codec/png.h"
#include "testing/request_log.h"
#include "web/server.h"

namespace testkit {

class FakeProfiles : public RequestLog {
 public:
  FakeProfiles();
  ~FakeProfiles();

  base::Error Start(int port = 0);
  std::string url() const;  // "http://127.0.0.1:<port>": the profile base and the texture base

  // Serves the skin at /texture/<key> and a profile naming it.
  void AddPlayer(const std::string& key, std::string skin_png);
  // Serves bytes at /texture/<name>; returns their address.
  std::string AddSkin(const std::string& name, std::string bytes);
  // A profile whose textures name this skin address.
  void SetProfile(const std::string& key, const std::string& skin_url);
  // A profile answered with exactly this body.
  void SetProfileBody(const std::string& key, std::string body);

  // A profile record with one "textures" property holding `value`.
  static std::string ProfileBody(const std::string& key, const std::string& value);
  // The "textures" property's value naming a skin address.
  static std::string TexturesValue(const std::string& skin_url);

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  web::LoopbackServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> profiles_;
  std::map<std::string, std::string> skins_;
};

// A skin of the given size filled with one colour.
codec::Image MakeSkin(int width, int height, codec::Rgba fill = {});
// Its PNG; fails the test when it cannot be made.
std::string SkinPng(const codec::Image& skin);
// A small valid PNG whose header claims width by height pixels.
std::string PngClaimingSize(int width, int height);

}  // namespace testkit
