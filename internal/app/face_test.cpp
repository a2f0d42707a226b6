#include "app/face.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/hub_fixture_test.h"
#include "base/datafiles.h"
#include "base/file.h"
#include "codec/base64.h"
#include "testing/fake_clock.h"
#include "testing/fake_profiles.h"
#include "testing/temp_dir.h"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr char kUuid[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
constexpr char kKey[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

// A skin whose face square has a different colour in every pixel, with
// alpha below 255 (the head must come out opaque), and a clear hat.
codec::Image PatternSkin(int height = 64, uint8_t shade = 0) {
  codec::Image skin = testkit::MakeSkin(64, height);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      skin.at(8 + x, 8 + y) = {static_cast<uint8_t>(x * 30 + shade), static_cast<uint8_t>(y * 30),
                               100, static_cast<uint8_t>(x * y)};
    }
  }
  return skin;
}

codec::Rgba FacePixel(int x, int y, uint8_t shade = 0) {
  return {static_cast<uint8_t>(x * 30 + shade), static_cast<uint8_t>(y * 30), 100, 255};
}

void ExpectPatternFace(const codec::Image& face, uint8_t shade = 0) {
  ASSERT_EQ(face.width, 8);
  ASSERT_EQ(face.height, 8);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      ASSERT_EQ(face.at(x, y), FacePixel(x, y, shade)) << x << "," << y;
    }
  }
}

TEST(FaceKey, OneKeyForEveryWayOfWritingIt) {
  EXPECT_EQ(faceKey(kUuid), kKey);
  EXPECT_EQ(faceKey(kKey), kKey);
  EXPECT_EQ(faceKey("0a1b2c3d4e5f6071-8293a4b5c6d7e8f9--"), kKey);
  for (const char* bad : {"", "0a1b2c3d4e5f60718293a4b5c6d7e8f",   // 31 digits
                          "0a1b2c3d4e5f60718293a4b5c6d7e8f90",     // 33
                          "0a1b2c3d4e5f60718293a4b5c6d7e8fg",      // not hex
                          "0a1b2c3d4e5f60718293a4b5c6d7e8f/",      // a path
                          "0a1b2c3d 4e5f60718293a4b5c6d7e8f9"}) {  // a blank
    EXPECT_EQ(faceKey(bad), "") << bad;
  }
}

TEST(FaceOf, CutsTheHeadFromBothSkinLayouts) {
  for (int height : {64, 32}) {
    auto face = faceOf(PatternSkin(height));
    ASSERT_TRUE(face) << face.error().text();
    ExpectPatternFace(*face);
  }
  for (auto [w, h] : {std::pair{128, 128}, {64, 16}, {32, 64}, {64, 65}}) {
    auto face = faceOf(testkit::MakeSkin(w, h));
    ASSERT_FALSE(face);
    EXPECT_EQ(face.error().text(), "skin is " + std::to_string(w) + "x" + std::to_string(h));
  }
}

TEST(FaceOf, DrawsTheHatUnlessItIsOnePlainColour) {
  // A plain hat, clear or opaque, leaves the bare face.
  for (codec::Rgba plain : {codec::Rgba{0, 0, 0, 0}, codec::Rgba{200, 10, 10, 255}}) {
    codec::Image skin = PatternSkin();
    for (int y = 8; y < 16; y++) {
      for (int x = 40; x < 48; x++) skin.at(x, y) = plain;
    }
    ExpectPatternFace(faceOf(skin).value());
  }

  // One opaque pixel and one half-clear one: drawn over the face there.
  codec::Image skin = PatternSkin();
  skin.at(41, 9) = {0, 0, 255, 255};
  skin.at(47, 15) = {255, 255, 255, 128};
  codec::Image face = faceOf(skin).value();
  EXPECT_EQ(face.at(1, 1), (codec::Rgba{0, 0, 255, 255}));
  codec::Rgba under = FacePixel(7, 7);
  auto mix = [](int d) { return static_cast<uint8_t>((255 * 128 + d * 127 + 127) / 255); };
  EXPECT_EQ(face.at(7, 7), (codec::Rgba{mix(under.r), mix(under.g), mix(under.b), 255}));
  EXPECT_EQ(face.at(0, 0), FacePixel(0, 0));
  EXPECT_EQ(face.at(6, 7), FacePixel(6, 7));

  // A clear pixel of another colour makes the hat not plain, yet changes nothing.
  codec::Image clear = PatternSkin();
  clear.at(44, 12) = {255, 0, 0, 0};
  ExpectPatternFace(faceOf(clear).value());
}

class FaceCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profiles_.Start().ok());
    Open();
  }
  void TearDown() override { cache_.reset(); }

  void Open(FaceEndpoints endpoints = {}) {
    if (endpoints.profiles == kProfileBase) endpoints = {profiles_.url(), profiles_.url()};
    cache_.reset();
    FaceCache::Options o;
    o.data = data_.path();
    o.endpoints = endpoints;
    o.log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
      cv_.notify_all();
    });
    o.redraw = [this] {
      std::lock_guard lock(mu_);
      redraws_++;
      cv_.notify_all();
    };
    cache_ = std::make_unique<FaceCache>(ctx_, std::move(o));
  }

  // Waits (in real time) for the n-th redraw.
  bool WaitForRedraws(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return redraws_ >= n; });
  }
  // Waits (in real time) for a log line that starts and ends so.
  bool WaitForLine(const std::string& start, const std::string& end = "") {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
      return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return line.starts_with(start) && line.ends_with(end);
      });
    });
  }
  int redraws() {
    std::lock_guard lock(mu_);
    return redraws_;
  }
  // Ends every fetch: after this the request log is complete.
  void Close() { cache_.reset(); }
  size_t ProfileRequests(const std::string& key = kKey) {
    return profiles_.Requests("GET", "/session/minecraft/profile/" + key).size();
  }

  std::string CacheFile(const std::string& key = kKey) const {
    return data_.Join(std::string(base::datafiles::kFaces) + "/" + key + ".png");
  }
  void PutCacheFile(const codec::Image& face, base::Time mtime) {
    data_.Put(std::string(base::datafiles::kFaces) + "/" + kKey + ".png", testkit::SkinPng(face));
    ASSERT_TRUE(base::SetMtime(CacheFile(), base::UnixMillis(mtime)).ok());
  }
  codec::Image CachedImage() {
    auto png = base::ReadFile(CacheFile());
    EXPECT_TRUE(png) << png.error().text();
    auto img = codec::DecodePng(png ? *png : "");
    EXPECT_TRUE(img);
    return img ? *img : codec::Image{};
  }
  base::Result<codec::Image> Fetch(const std::string& key = kKey) {
    return cache_->fetchFace(ctx_, key);
  }

  testkit::TempDir data_;
  testkit::FakeClock clock_;
  base::Context ctx_ = base::Context::Background().WithClock(clock_);
  testkit::FakeProfiles profiles_;
  std::unique_ptr<FaceCache> cache_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int redraws_ = 0;
};

TEST_F(FaceCacheTest, FetchesOnceAndKeepsTheFace) {
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  EXPECT_EQ(cache_->Face(kUuid), nullptr);  // nothing known yet: never waits
  ASSERT_TRUE(WaitForRedraws(1));
  FaceImage face = cache_->Face(kKey);  // the plain form is the same player
  ASSERT_NE(face, nullptr);
  ExpectPatternFace(*face);
  EXPECT_EQ(cache_->Face("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), face);
  EXPECT_EQ(cache_->Face("not a uuid"), nullptr);

  ExpectPatternFace(CachedImage());
  struct stat st = {};
  ASSERT_EQ(::stat(base::DirName(CacheFile()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  Close();
  EXPECT_EQ(ProfileRequests(), 1u);
  EXPECT_EQ(profiles_.Requests("GET", "/texture/.*").size(), 1u);
}

TEST_F(FaceCacheTest, AFailedFetchIsTriedAgainNoSoonerThanTenMinutesLater) {
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  profiles_.FailNext("GET", "/session/.*", 500);
  EXPECT_EQ(cache_->Face(kUuid), nullptr);
  ASSERT_TRUE(WaitForLine(std::string("face ") + kKey + ": 500 Internal Server Error", "Error"));

  clock_.Advance(10min - 1s);
  EXPECT_EQ(cache_->Face(kUuid), nullptr);
  EXPECT_EQ(ProfileRequests(), 1u);  // asking does not fetch before the time

  clock_.Advance(2s);
  EXPECT_EQ(cache_->Face(kUuid), nullptr);
  ASSERT_TRUE(WaitForRedraws(1));
  ExpectPatternFace(*cache_->Face(kUuid));
  // And then not again for a day.
  clock_.Advance(23h);
  cache_->Face(kUuid);
  Close();
  EXPECT_EQ(ProfileRequests(), 2u);
}

TEST_F(FaceCacheTest, YesterdaysFileIsShownAtOnceAndReplacedInTheBackground) {
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin(64, 7)));
  PutCacheFile(faceOf(PatternSkin()).value(), clock_.Now() - 25h);
  Open();
  FaceImage old = cache_->Face(kUuid);
  ASSERT_NE(old, nullptr);
  ExpectPatternFace(*old);

  ASSERT_TRUE(WaitForRedraws(1));
  ExpectPatternFace(*cache_->Face(kUuid), 7);
  ExpectPatternFace(CachedImage(), 7);
  EXPECT_EQ(old->at(0, 0), FacePixel(0, 0));  // a face handed out never changes
}

TEST_F(FaceCacheTest, ATodaysFileIsReadOnceAndNotFetched) {
  PutCacheFile(faceOf(PatternSkin()).value(), clock_.Now() - 23h);
  Open();
  ExpectPatternFace(*cache_->Face(kUuid));
  // Read once a run: what the file says later is not looked at.
  PutCacheFile(faceOf(PatternSkin(64, 7)).value(), clock_.Now());
  ExpectPatternFace(*cache_->Face(kKey));
  Close();
  EXPECT_EQ(ProfileRequests(), 0u);
}

TEST_F(FaceCacheTest, AnUnreadableFileIsAsGoodAsNone) {
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  // Not a PNG, and a PNG that is no face (a whole skin).
  std::vector<std::string> bad = {"not a png", testkit::SkinPng(PatternSkin())};
  for (size_t i = 0; i < bad.size(); i++) {
    data_.Put(std::string(base::datafiles::kFaces) + "/" + kKey + ".png", bad[i]);
    ASSERT_TRUE(base::SetMtime(CacheFile(), base::UnixMillis(clock_.Now())).ok());
    Open();
    EXPECT_EQ(cache_->Face(kUuid), nullptr);
    ASSERT_TRUE(WaitForRedraws(static_cast<int>(i) + 1));
  }
  Close();
  EXPECT_EQ(ProfileRequests(), 2u);
}

TEST_F(FaceCacheTest, AFaceThatCannotBeWrittenIsShownAllTheSame) {
  data_.Put(base::datafiles::kFaces, "a file where the folder goes");
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  cache_->Face(kUuid);
  ASSERT_TRUE(WaitForRedraws(1));
  ExpectPatternFace(*cache_->Face(kUuid));
  EXPECT_EQ(base::ReadStateFile(data_.Join(base::datafiles::kFaces)),
            "a file where the folder goes");
}

TEST_F(FaceCacheTest, AStalledFetchEndsAfterTwentySeconds) {
  profiles_.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  profiles_.Stall("GET", "/session/.*");
  cache_->Face(kUuid);
  ASSERT_TRUE(profiles_.WaitForRequests(1, "GET", "/session/.*"));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(19s);
  clock_.Advance(1s);
  ASSERT_TRUE(WaitForLine(std::string("face ") + kKey + ": ", ": context deadline exceeded"));
  profiles_.ReleaseStalls();
}

TEST_F(FaceCacheTest, ClosingEndsFetchesInFlight) {
  profiles_.Stall("GET", "/session/.*", 3);
  for (const char* key : {"00000000000000000000000000000001", "00000000000000000000000000000002",
                          "00000000000000000000000000000003"}) {
    profiles_.AddPlayer(key, testkit::SkinPng(PatternSkin()));
    cache_->Face(key);
  }
  ASSERT_TRUE(profiles_.WaitForRequests(3, "GET", "/session/.*"));
  Close();  // returns with the requests still held
  profiles_.ReleaseStalls();
  EXPECT_EQ(redraws(), 0);
}

TEST_F(FaceCacheTest, ProfileAndSkinProblems) {
  testkit::FakeProfiles elsewhere;
  ASSERT_TRUE(elsewhere.Start().ok());
  std::string good = profiles_.AddSkin("good", testkit::SkinPng(PatternSkin()));
  std::string big = profiles_.AddSkin("big", testkit::SkinPng(testkit::MakeSkin(128, 128)));
  std::string huge = profiles_.AddSkin("huge", testkit::PngClaimingSize(30000, 30000));
  std::string junk = profiles_.AddSkin("junk", "GIF89a");
  std::string away = elsewhere.AddSkin("good", testkit::SkinPng(PatternSkin()));
  auto body = [](const std::string& value) {
    return testkit::FakeProfiles::ProfileBody(kKey, value);
  };
  auto textures = [](const std::string& url) { return testkit::FakeProfiles::TexturesValue(url); };
  std::string spaces(1 << 20, ' ');

  struct Case {
    std::string name;
    std::string profile;  // the body answered
    std::string error;    // empty: the face comes out; ends in "*": a prefix
  };
  for (const Case& c : std::vector<Case>{
           {"fine", body(textures(good)), ""},
           {"keys in any case",
            R"({"PROPERTIES":[{"Name":"textures","VALUE":")" +
                codec::EncodeBase64(R"({"Textures":{"skin":{"URL":")" + good + R"("}}})") +
                R"("}]})",
            ""},
           {"no properties", R"({"id":"x"})", "no skin"},
           {"properties not a list", R"({"properties":{"name":"textures"}})", "no skin"},
           {"other properties only", R"({"properties":[{"name":"cape","value":"e30="}]})",
            "no skin"},
           {"not base64", body("e30"), "base64: illegal data at input byte 0"},
           {"base64 of no JSON", body(codec::EncodeBase64("skin")), "json: *"},
           {"no SKIN", body(codec::EncodeBase64(R"({"textures":{"CAPE":{"url":"x"}}})")),
            "no skin"},
           {"no address", body(textures("/texture/good")), "no skin"},
           {"another server", body(textures(away)), "no skin"},
           {"a user name posing as the host",
            body(textures("http://" + profiles_.url().substr(7) + "@127.0.0.2/texture/good")),
            "no skin"},
           {"no JSON", "<html>", "json: *"},
           {"past the first MiB", spaces + body(textures(good)), "json: *"},
           {"more after the first MiB", body(textures(good)) + spaces, ""},
           {"skin too big", body(textures(big)), "skin is 128x128"},
           {"a header claiming a huge skin", body(textures(huge)), "skin is 30000x30000"},
           {"no PNG", body(textures(junk)), "png: *"},
           {"skin missing", body(textures(profiles_.url() + "/texture/none")), "404 Not Found"},
       }) {
    profiles_.SetProfileBody(kKey, c.profile);
    auto got = Fetch();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      ExpectPatternFace(*got);
    } else if (c.error.ends_with("*")) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().text().starts_with(c.error.substr(0, c.error.size() - 1)))
          << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  EXPECT_TRUE(elsewhere.Requests().empty());

  // Status lines.
  EXPECT_EQ(Fetch("ffffffffffffffffffffffffffffffff").error().text(), "204 No Content");
  profiles_.SetProfileBody(kKey, body(textures(good)));
  profiles_.FailNext("GET", "/session/.*", 429);
  EXPECT_EQ(Fetch().error().text(), "429 Too Many Requests");
  profiles_.FailNext("GET", "/texture/good", 503);
  EXPECT_EQ(Fetch().error().text(), "503 Service Unavailable");
  // The profile service down.
  Open({"http://127.0.0.1:1", profiles_.url()});
  EXPECT_FALSE(Fetch());
}

TEST_F(FaceCacheTest, SkinsComeFromTheTextureHostUnderItsScheme) {
  // A skin address naming the texture host by its other scheme is fetched
  // under the base's scheme (the real host names its skins with http).
  std::string good = profiles_.AddSkin("good", testkit::SkinPng(PatternSkin()));
  std::string port = profiles_.url().substr(profiles_.url().rfind(':'));
  profiles_.SetProfile(kKey, "https://127.0.0.1" + port + "/texture/good");
  auto got = Fetch();
  ASSERT_TRUE(got) << got.error().text();
  // Another port of the same host is another place.
  profiles_.SetProfile(kKey, "http://127.0.0.1:1/texture/good");
  EXPECT_EQ(Fetch().error().text(), "no skin");
}

TEST_F(FaceCacheTest, ManyAskersWhileFetchesLand) {
  std::vector<std::string> keys;
  for (int i = 0; i < 50; i++) {
    char key[33];
    std::snprintf(key, sizeof key, "%032x", i + 1);
    keys.push_back(key);
    profiles_.AddPlayer(key, testkit::SkinPng(PatternSkin()));
  }
  std::atomic<bool> failed = false;
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; t++) {
    askers.emplace_back([&] {
      auto deadline = std::chrono::steady_clock::now() + 20s;
      for (;;) {
        int known = 0;
        for (const std::string& key : keys) {
          if (FaceImage face = cache_->Face(key)) {
            known++;
            if (face->at(3, 4) != FacePixel(3, 4)) failed = true;
          }
        }
        if (known == 50) return;
        if (std::chrono::steady_clock::now() > deadline) {
          failed = true;
          return;
        }
        std::this_thread::yield();
      }
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_FALSE(failed);
  Close();
  for (const std::string& key : keys) EXPECT_EQ(ProfileRequests(key), 1u) << key;
}

// The hub answers the window's Face hook from its own cache, on its own
// profile and texture bases, and a head that arrives redraws the window.
TEST_F(HubTest, TheHubsFacesComeFromItsEndpointsAndRedraw) {
  testkit::FakeProfiles profiles;
  ASSERT_TRUE(profiles.Start().ok());
  profiles.AddPlayer(kKey, testkit::SkinPng(PatternSkin()));
  hub->Endpoints.Profiles = profiles.url();
  hub->Endpoints.Textures = profiles.url();
  std::atomic<bool> drawn_with_face = false;
  // The hub itself: tasks still redraw while hub.reset() closes it.
  App* h = hub.get();
  hub->Changed = [&, h] {
    if (h->Face(kKey)) drawn_with_face = true;
  };
  EXPECT_EQ(hub->Face(kUuid), nullptr);  // before Start there is no cache
  ASSERT_TRUE(hub->Start().ok());
  EXPECT_TRUE(Eventually([&] { return drawn_with_face.load(); }));
  FaceImage face = hub->Face(kUuid);
  ASSERT_NE(face, nullptr);
  ExpectPatternFace(*face);
  EXPECT_TRUE(base::ReadFile(dir.Join("data/faces/" + std::string(kKey) + ".png")).has_value());
  hub.reset();  // its fetches end before the fake goes
  EXPECT_EQ(profiles.Requests("GET", "/session/minecraft/profile/" + std::string(kKey)).size(), 1u);
}

}  // namespace
}  // namespace app
