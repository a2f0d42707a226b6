// A hub on temporary folders with the fake driver, the fake Modrinth
// serving the modpack, a fake reporter and a fake world side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "base/file.h"
#include "base/json.h"
#include "codec/base64.h"
#include "codec/png.h"
#include "nbt/nbt.h"
#include "testing/fake_modrinth.h"
#include "testing/fake_pack_releases.h"
#include "testing/fake_reporter.h"
#include "testing/fake_world_side.h"
#include "testing/temp_dir.h"
#include "testing/within.h"

namespace app {

using namespace std::chrono_literals;

// A small valid PNG.
inline std::string TinyPng(uint8_t shade = 200) {
  codec::Image img{
      .width = 2, .height = 2, .pixels = std::vector<codec::Rgba>(4, {shade, 0, 0, 255})};
  return codec::EncodePng(img).value();
}

inline std::string FakeDriverBytes() {
  static const std::string bytes = base::ReadFile(FAKEDRIVER_PROGRAM).value();
  return bytes;
}

// Every outside service at a loopback port where nothing listens: a test
// reaches only the fakes it sets up and never waits on a name lookup.
inline void OffTheNet(Endpoints& e) {
  const std::string nowhere = "http://127.0.0.1:1";
  for (std::string* url : {&e.Modrinth, &e.FabricMeta, &e.NeoForgeMaven, &e.ModBase,
                           &e.MicrosoftLogin, &e.XboxUserAuth, &e.XSTS, &e.GameServices,
                           &e.Profiles, &e.Textures, &e.UpdateHost, &e.WorldStore}) {
    *url = nowhere;
  }
}

// Polls cond for up to 10 s (stretched under the sanitizers).
template <class F>
bool Eventually(F cond) {
  const auto until = std::chrono::steady_clock::now() + testkit::Slow(10s);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class HubTest : public ::testing::Test {
 protected:
  HubTest() {
    EXPECT_TRUE(modrinth.Start().ok());
    testkit::AddPackReleases(modrinth);
    hub = std::make_unique<App>();
    OffTheNet(hub->Endpoints);
    hub->Data = dir.Join("data");
    hub->GameDir = dir.Join("game");
    hub->Log = base::Logger::CaptureForTesting([this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log.push_back(line);
    });
    hub->Report = reports;
    hub->World = side;
    hub->DriverImage = FakeDriverBytes();
    hub->Endpoints.Modrinth = modrinth.api();
    hub->Endpoints.ModBase = modrinth.mod_base();
    hub->Endpoints.BuiltinServer = "play.builtin.example";
  }
  ~HubTest() override {
    hub.reset();  // closes and joins before the fakes go
    // A failed test shows what the hub did meanwhile.
    if (HasFailure()) {
      std::lock_guard lock(log_mu);
      for (const std::string& l : log) std::cerr << "hub log: " << l << "\n";
    }
  }

  // Scripts the fake driver (its settings file in the main directory); a
  // driver the hub runs meanwhile reads the old script or the new one.
  void Driver(const base::Json& script) {
    dir.Replace("data/minecraft/fakedriver.json", base::DumpJson(script));
  }

  bool Logged(const std::string& part) {
    std::lock_guard lock(log_mu);
    for (const std::string& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // A world folder under saves with a gzip level.dat and an icon.
  void AddWorld(const std::string& folder, const std::string& name, int64_t played_ms,
                bool icon = true) {
    nbt::Compound data = nbt::NewCompound();
    data.Set("LevelName", nbt::Str(name));
    data.Set("LastPlayed", nbt::Long(played_ms));
    nbt::Compound root = nbt::NewCompound();
    root.Set("Data", nbt::Of(data));
    ASSERT_TRUE(base::MakeDirs(dir.Join("game/saves/" + folder)).ok());
    ASSERT_TRUE(nbt::WriteFile(dir.Join("game/saves/" + folder + "/level.dat"), root, true).ok());
    if (icon) dir.Put("game/saves/" + folder + "/icon.png", TinyPng());
  }

  struct Entry {
    std::string name, ip;
    bool icon = false;
  };
  void Servers(const std::vector<Entry>& entries) {
    nbt::List list = nbt::NewList(nbt::kCompound);
    for (const Entry& e : entries) {
      nbt::Compound c = nbt::NewCompound();
      c.Set("name", nbt::Str(e.name));
      c.Set("ip", nbt::Str(e.ip));
      if (e.icon)
        c.Set("icon", nbt::Str(codec::EncodeBase64(TinyPng(static_cast<uint8_t>(e.name.size())))));
      list.Add(nbt::Of(c));
    }
    nbt::Compound root = nbt::NewCompound();
    root.Set("servers", nbt::Of(list));
    ASSERT_TRUE(base::MakeDirs(dir.Join("game")).ok());
    ASSERT_TRUE(nbt::WriteFile(dir.Join("game/servers.dat"), root, false).ok());
  }

  testkit::TempDir dir;
  testkit::FakeModrinth modrinth;
  std::shared_ptr<testkit::FakeReporter> reports = std::make_shared<testkit::FakeReporter>();
  std::shared_ptr<testkit::FakeWorldSide> side = std::make_shared<testkit::FakeWorldSide>();
  std::mutex log_mu;
  std::vector<std::string> log;
  std::unique_ptr<App> hub;
};

}  // namespace app
