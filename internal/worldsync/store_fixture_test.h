// What the save and fetch tests share: a fake world store with the version
// routes and our pack codec, a client aimed at it whose retry waits pass at
// once on a fake clock, and helpers to describe a folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/io.h"
#include "base/log.h"
#include "codec/hash.h"
#include "deltapack/pack.h"
#include "testing/fake_clock.h"
#include "testing/fake_packs.h"
#include "testing/fake_store.h"
#include "testing/fake_versions.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "worldstore/client.h"
#include "worldsync/fetch.h"
#include "worldsync/manifest.h"
#include "worldsync/save.h"
#include "worldsync/scan_internal.h"

namespace worldsync {

// Moves the fake clock on whenever something waits on it, so that retry
// back-offs take no real time.
class ClockPusher {
 public:
  explicit ClockPusher(testkit::FakeClock& clock) : clock_(clock), thread_([this] { run(); }) {}
  ~ClockPusher() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      if (clock_.Pending() > 0) clock_.Advance(std::chrono::seconds(20));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  testkit::FakeClock& clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// For readable failures.
inline void PrintTo(const File& f, std::ostream* os) {
  *os << f.Path << " (" << f.Size << " bytes, " << f.SHA256.substr(0, 12) << ", " << f.Mtime << ")";
}

// A folder as a manifest would list it, read from disk.
inline std::vector<File> filesOf(const std::string& dir) {
  std::vector<File> out;
  auto found = scan(dir);
  EXPECT_TRUE(found) << found.error().text();
  if (!found) return out;
  for (const scanned& s : found->files) {
    auto data = base::ReadFile(dir + "/" + s.Path, size_t{1} << 30);
    EXPECT_TRUE(data);
    out.push_back(File{s.Path, s.Size, data ? codec::Sha256Hex(*data) : "", s.Mtime});
  }
  return out;
}

// The client's structured lines.
class LogLines {
 public:
  std::shared_ptr<base::Logger> logger() const { return capture_.logger(); }
  // Every line so far, without their time prefix.
  std::vector<std::string> lines() const { return capture_.lines(); }
  // The first line that begins with the prefix, or "".
  std::string find(std::string_view prefix) const {
    for (const std::string& l : lines()) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return "";
  }

 private:
  testkit::LogCapture capture_;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.Start().ok());
    testkit::UsePackCodec(store);
    client.Server = store.url();
    client.Token = "token-1";
    client.PC = "pc-1";
    client.StateDir = tmp.Join("state");
    client.Log = log.logger();
  }

  // The requests of one kind, in the order they arrived.
  std::vector<testkit::StoreRequest> uploads() const {
    return store.Requests("PUT", "/v1/blobs/.*");
  }
  std::vector<testkit::StoreRequest> commits() const {
    return store.Requests("POST", "/v1/folders/[^/]+/versions");
  }

  // The stored manifest of a version.
  base::Json storedManifest(const std::string& world, int64_t version) {
    auto f = store.GetFolder(world);
    if (!f) return {};
    for (const auto& v : f->versions) {
      if (v.info.value("version", int64_t{0}) == version) return v.manifest;
    }
    return {};
  }

  LogLines log;
  testkit::TempDir tmp;
  testkit::FakeStore store;
  testkit::FakeVersions versions{store};
  testkit::FakeClock clock;
  ClockPusher pusher{clock};
  base::Context ctx = base::Context::Background().WithClock(clock);
  Client client;
};

}  // namespace worldsync
