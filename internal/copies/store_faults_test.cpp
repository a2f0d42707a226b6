// The copy store under faults: content cut short, files and folders swapped
// during a copy, a second store at work on the same folder, and what killed
// runs leave behind.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/file.h"
#include "codec/hash.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "testing/temp_dir.h"

namespace copies {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const base::Context kCtx = base::Context::Background();
constexpr int64_t kMtime = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

std::string Noise(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

bool HasWorkFolder(const std::string& dir) {
  auto entries = base::ReadDir(dir);
  if (!entries.has_value()) return false;
  for (const auto& e : *entries) {
    if (e.name.starts_with(".veltrin-part-")) return true;
  }
  return false;
}

std::vector<std::string> Paths(const Copy& c) {
  std::vector<std::string> out;
  for (const File& f : c.Files) out.push_back(f.Path);
  return out;
}

class StoreFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = tmp_.Join("world");
    Put("level.dat", "level");
    Put("region/r.0.0.mca", Noise(300'000, 1));
    Put("region/r.0.1.mca", "other region");
    info_.Name = "Island";
    info_.Path = world_;
    info_.Edition = "java";
  }

  void Put(const std::string& rel, const std::string& data, int64_t mtime_ms = kMtime) {
    tmp_.Put("world/" + rel, data);
    ASSERT_TRUE(base::SetMtime(world_ + "/" + rel, mtime_ms).ok());
  }

  std::string Content(const std::string& data) const {
    std::string sha = codec::Sha256Hex(data);
    return store_dir_ + "/files/" + sha.substr(0, 2) + "/" + sha + ".zst";
  }

  // Takes a copy while `change` runs in its middle: a fifo given as an extra
  // file (sorted between level.dat and region/) holds the copy until the
  // change is done. Fails the test, instead of hanging, when the copy is
  // still stuck 10 s later.
  base::Result<Taken> TakeWhile(Store& store, const std::function<void()>& change,
                                const std::string& stuck_in = "") {
    const std::string fifo = tmp_.Join("fifo-" + std::to_string(++fifos_));
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    copies::Info info = info_;
    info.Extra = {{"m-extra", fifo}};
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the copy to open it
      change();
      EXPECT_EQ(::write(fd, "x", 1), 1);
      ::close(fd);
    });
    std::atomic<bool> done{false};
    base::Result<Taken> out = base::Fail(base::Error::New("not run"));
    std::thread copy([&] {
      out = store.Take(kCtx, "w1", info, false);
      done = true;
    });
    writer.join();
    if (!Eventually([&] { return done.load(); }, 10s)) {
      ADD_FAILURE() << "the copy hangs";
      // Lets it go: a writer that comes and goes ends its read.
      int fd = ::open((world_ + "/" + stuck_in).c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    copy.join();
    return out;
  }

  testkit::TempDir tmp_;
  std::string world_;
  const std::string store_dir_ = tmp_.Join("copies");
  Store store_{tmp_.Join("copies")};
  copies::Info info_;
  int fifos_ = 0;
};

TEST_F(StoreFaultsTest, ContentCutShortIsRewrittenByTheNextCopy) {
  auto first = store_.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // Cut after its first bytes, as a crash can leave it: the frame header is
  // whole, the blocks are not.
  const std::string content = Content(Noise(300'000, 1));
  std::string stream = *base::ReadFile(content);
  ASSERT_GT(stream.size(), 1000u);
  for (size_t keep : {size_t{40}, stream.size() - 1}) {
    SCOPED_TRACE(keep);
    ASSERT_TRUE(base::WriteFileAtomic(content, stream.substr(0, keep)).ok());
    // A store that has not seen the content whole (as after a restart).
    Store again(store_dir_);
    auto redo = again.Take(kCtx, "w1", info_, false);
    ASSERT_TRUE(redo.has_value()) << redo.error().text();
    EXPECT_FALSE(redo->made);
    EXPECT_TRUE(*base::ReadFile(content) == stream) << "the content was not rewritten";
  }
  // One whole frame with bytes after it is no content of ours either.
  ASSERT_TRUE(base::WriteFileAtomic(content, stream + "tail").ok());
  Store again(store_dir_);
  ASSERT_TRUE(again.Take(kCtx, "w1", info_, false).has_value());
  EXPECT_TRUE(*base::ReadFile(content) == stream) << "the content was not rewritten";
  base::Error err = store_.Restore(kCtx, "w1", first->copy.Taken, tmp_.Join("back"));
  EXPECT_TRUE(err.ok()) << err.text();
}

TEST_F(StoreFaultsTest, AFileSwappedForAFifoFailsTheCopy) {
  auto t = TakeWhile(
      store_,
      [&] {
        const std::string path = world_ + "/region/r.0.1.mca";
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      },
      "region/r.0.1.mca");
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Is(ErrWorldChanged)) << t.error().text();
  EXPECT_TRUE(store_.RecordTimes("w1").empty());
}

TEST_F(StoreFaultsTest, AFolderSwappedForALinkIsNotFollowed) {
  // Outside the world: a folder of the same file names, sizes and times.
  const std::string outside = tmp_.Join("outside");
  tmp_.Put("outside/r.0.0.mca", Noise(300'000, 2));
  tmp_.Put("outside/r.0.1.mca", "secret bytes");
  ASSERT_TRUE(base::SetMtime(outside + "/r.0.0.mca", kMtime).ok());
  ASSERT_TRUE(base::SetMtime(outside + "/r.0.1.mca", kMtime).ok());
  auto t = TakeWhile(store_, [&] {
    ASSERT_TRUE(base::RemoveAll(world_ + "/region").ok());
    ASSERT_EQ(::symlink(outside.c_str(), (world_ + "/region").c_str()), 0);
  });
  ASSERT_FALSE(t.has_value()) << "copied " << ::testing::PrintToString(Paths(t->copy));
  EXPECT_TRUE(t.error().Is(ErrWorldChanged)) << t.error().text();
  EXPECT_TRUE(store_.RecordTimes("w1").empty());
  EXPECT_FALSE(base::Exists(Content("secret bytes")));
}

TEST_F(StoreFaultsTest, ASweepOfAnotherStoreWaitsForTheCopy) {
  // A world with a record that the next thinning drops, so that it sweeps.
  tmp_.Put("old/a.dat", "old a");
  copies::Info old_info = info_;
  old_info.Path = tmp_.Join("old");
  const int64_t now = base::UnixMillis(base::RealClock().Now());
  for (int64_t age : {200 * kDay + 1, 200 * kDay}) {
    auto t = store_.Take(kCtx, "old", old_info, false);
    ASSERT_TRUE(t.has_value());
    Copy aged = t->copy;
    aged.Taken = now - age;
    const std::string dir = store_dir_ + "/worlds/old/";
    ASSERT_TRUE(base::RemoveAll(dir + std::to_string(t->copy.Taken) + ".json").ok());
    ASSERT_TRUE(
        base::WriteFileAtomic(dir + std::to_string(aged.Taken) + ".json", EncodeCopy(aged)).ok());
    tmp_.Put("old/a.dat", "old b");
  }

  // The window's store (as another process) thins while the agent's copy
  // has put new content in place but not yet written the record naming it.
  Store other(store_dir_);
  std::atomic<bool> thinned{false};
  std::thread thinning;
  auto t = TakeWhile(store_, [&] {
    ASSERT_TRUE(Eventually([&] { return base::Exists(Content("level")); }));
    thinning = std::thread([&] {
      EXPECT_EQ(other.Thin(0, 10).dropped, 1);
      thinned = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(thinned) << "the sweep ran in the middle of a copy";
  });
  thinning.join();
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_TRUE(base::Exists(Content("level")));
  base::Error err = store_.Restore(kCtx, "w1", t->copy.Taken, tmp_.Join("back"));
  EXPECT_TRUE(err.ok()) << err.text();
}

TEST_F(StoreFaultsTest, WorkingFilesAreLeftOut) {
  Put("region/.gravelin-part-8k2j", "a fetch killed midway");
  Put(".veltrin-part-x", "ours");
  auto t = store_.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_THAT(Paths(t->copy), ElementsAre("level.dat", "region/r.0.0.mca", "region/r.0.1.mca"));
}

TEST_F(StoreFaultsTest, AKilledRestoreIsClearedByTheNextOneIntoThatFolder) {
  auto t = store_.Take(kCtx, "w1", info_, false);
  ASSERT_TRUE(t.has_value());
  // The content becomes a fifo, so that the restore waits inside it.
  const std::string content = Content("other region");
  const std::string stream = *base::ReadFile(content);
  ASSERT_EQ(::unlink(content.c_str()), 0);
  ASSERT_EQ(::mkfifo(content.c_str(), 0644), 0);
  const std::string saves = tmp_.Join("saves");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Store in_child(store_dir_);
    (void)in_child.Restore(kCtx, "w1", t->copy.Taken, saves + "/Island");
    ::_exit(0);
  }
  bool started = Eventually([&] { return HasWorkFolder(saves); });
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(started);
  ASSERT_TRUE(HasWorkFolder(saves));

  ASSERT_EQ(::unlink(content.c_str()), 0);
  ASSERT_TRUE(base::WriteFileAtomic(content, stream).ok());
  base::Error err = store_.Restore(kCtx, "w1", t->copy.Taken, saves + "/Island");
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_FALSE(HasWorkFolder(saves));
  EXPECT_EQ(*base::ReadFile(saves + "/Island/region/r.0.1.mca"), "other region");
}

TEST_F(StoreFaultsTest, TheSweepRemovesTemporaryFilesOlderThanADay) {
  tmp_.Put("drop/a.dat", "drop a");
  copies::Info drop = info_;
  drop.Path = tmp_.Join("drop");
  auto t = store_.Take(kCtx, "drop", drop, false);
  ASSERT_TRUE(t.has_value());
  const std::string files = store_dir_ + "/files/";
  tmp_.Put("copies/files/.part-old", "killed two days ago");
  tmp_.Put("copies/files/.part-new", "being written");
  const int64_t now = base::UnixMillis(base::RealClock().Now());
  ASSERT_TRUE(base::SetMtime(files + ".part-old", now - 2 * kDay).ok());
  ASSERT_TRUE(base::SetMtime(files + ".part-new", now - 60'000).ok());
  ASSERT_TRUE(store_.Forget("drop").ok());
  // Nothing dropped: no sweep, nothing removed.
  EXPECT_EQ(store_.Thin(3, 10).dropped, 0);
  EXPECT_TRUE(base::Exists(files + ".part-old"));

  // A record to drop makes the sweep run.
  const std::string dir = store_dir_ + "/worlds/w9/";
  for (int64_t age : {300 * kDay + 1, 300 * kDay}) {
    Copy c = t->copy;
    c.Taken = now - age;
    ASSERT_TRUE(base::MakeDirs(dir).ok());
    ASSERT_TRUE(base::WriteFileAtomic(dir + std::to_string(c.Taken) + ".json", EncodeCopy(c)).ok());
  }
  EXPECT_EQ(store_.Thin(0, 10).dropped, 1);
  EXPECT_FALSE(base::Exists(files + ".part-old"));
  EXPECT_TRUE(base::Exists(files + ".part-new"));
}

}  // namespace
}  // namespace copies
