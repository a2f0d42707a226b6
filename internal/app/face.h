// Player faces: the 8 by 8 head cut from a player's skin, answered to the
// window at once from memory, kept in the data folder as faces/<key>.png and
// refreshed from the game's public profile service at most once a day.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/locks.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/ranked_mutex.h"
#include "codec/png.h"
#include "web/http.h"
#include "web/url.h"

namespace app {

// The game's public services: profiles answer
// "<profiles>/session/minecraft/profile/<key>"; skins are fetched only from
// the texture host, under its scheme.
inline constexpr std::string_view kProfileBase = "https://sessionserver.mojang.com";
inline constexpr std::string_view kTextureBase = "https://textures.minecraft.net";

struct FaceEndpoints {
  std::string profiles{kProfileBase};
  std::string textures{kTextureBase};
};

struct FaceTimes {
  base::Duration refresh = std::chrono::hours(24);  // a face older than this is fetched again
  base::Duration retry = std::chrono::minutes(10);  // the soonest try after a failed fetch
  base::Duration fetch = std::chrono::seconds(20);  // one fetch: profile and skin
};

// A face the window draws; null when none is known.
using FaceImage = std::shared_ptr<const codec::Image>;

// The player's key: the UUID without "-", lower-cased; empty unless that is
// exactly 32 hexadecimal digits.
std::string faceKey(std::string_view uuid);

// The head of a 64 by 64 or 64 by 32 skin: the face square (8,8)-(16,16)
// made opaque, with the hat square (40,8)-(48,16) drawn over it unless the
// hat is one plain colour. Other sizes fail with "skin is <w>x<h>".
base::Result<codec::Image> faceOf(const codec::Image& skin);

class FaceCache {
 public:
  struct Options {
    std::string data;  // the data folder
    FaceEndpoints endpoints;
    FaceTimes times;
    web::Client* client = nullptr;      // default: web::Client::Shared()
    std::shared_ptr<base::Logger> log;  // default: nothing logged
    std::function<void()> redraw;       // a fetched face arrived; called without any lock
  };

  // Fetches run as tasks under ctx and on its clock; destroying the cache
  // stops them.
  FaceCache(const base::Context& ctx, Options options);
  ~FaceCache();
  // Cancels the fetches under way and waits for them; Face starts no more,
  // and still answers from memory.
  void Stop();
  FaceCache(const FaceCache&) = delete;
  FaceCache& operator=(const FaceCache&) = delete;

  // The player's face for a UUID with or without dashes, in any case; null
  // when the UUID is not valid or no face is known yet. Never waits for the
  // network; reads the cache file only the first time a key is asked for.
  // Starts a fetch when the face is older than a day (or unknown), at most
  // one per key per day, or per 10 minutes after a failure.
  FaceImage Face(std::string_view uuid);

  // Fetches the face of a key and keeps it in the file and in memory; the
  // body of the task Face starts.
  void getFace(const std::string& key);
  // The head image of a key, from the profile service.
  base::Result<codec::Image> fetchFace(const base::Context& ctx, const std::string& key);
  // A GET's body (at most its first 1 MiB) when the answer is 200; else an
  // error with the status line's text.
  base::Result<std::string> get(const base::Context& ctx, const std::string& url);

 private:
  struct FaceEntry {
    FaceImage img;
    base::Time when{};  // last loaded or fetched; zero when never
  };

  std::string path(const std::string& key) const;
  void load(const std::string& key, FaceEntry& entry) const;
  base::Result<std::string> skinAddress(const std::string& url) const;

  const Options options_;
  web::Client& client_;
  std::shared_ptr<base::Logger> log_;
  base::Result<web::Url> textures_;

  base::RankedMutex faceMu{kLeafRank, "faceMu"};  // guards faces and its entries
  std::map<std::string, FaceEntry, std::less<>> faces;

  base::TaskGroup tasks_;  // last: its tasks end before the rest goes
};

}  // namespace app
