#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/file.h"
#include "codec/hash.h"
#include "copies/copies.h"
#include "copies/record.h"
#include "testing/temp_dir.h"

namespace copies {
namespace {

using ::testing::ElementsAre;

const base::Context kCtx = base::Context::Background();
constexpr int64_t kDay = 86'400'000;

class ThinTest : public ::testing::Test {
 protected:
  std::string Content(const std::string& data) const {
    std::string sha = codec::Sha256Hex(data);
    return tmp_.Path("copies/files/" + sha.substr(0, 2) + "/" + sha + ".zst");
  }

  // Takes a copy of a one-file world and returns its record.
  Copy TakeOf(const std::string& id, const std::string& data) {
    tmp_.Put(id + "/a.dat", data);
    copies::Info info;
    info.Name = id;
    info.Path = tmp_.Path(id);
    info.Edition = "java";
    auto t = store_.Take(kCtx, id, info, false);
    EXPECT_TRUE(t) << t.error().text();
    return t ? t->copy : Copy{};
  }

  // Moves a record back in time.
  void Age(const std::string& id, Copy& copy, int64_t taken) {
    const std::string dir = tmp_.Path("copies/worlds/" + id) + "/";
    ASSERT_TRUE(base::RemoveAll(dir + std::to_string(copy.Taken) + ".json").ok());
    copy.Taken = taken;
    ASSERT_TRUE(
        base::WriteFileAtomic(dir + std::to_string(taken) + ".json", EncodeCopy(copy)).ok());
  }

  testkit::TempDir tmp_;
  Store store_{tmp_.Path("copies")};
  const int64_t now_ = base::UnixMillis(base::RealClock().Now());
};

TEST_F(ThinTest, DropsOldCopiesAndSweepsTheirContent) {
  Copy oldest = TakeOf("w1", "oldest");
  Age("w1", oldest, now_ - 100 * kDay - 1);
  Copy older = TakeOf("w1", "older");  // the same month, a millisecond newer
  Age("w1", older, now_ - 100 * kDay);
  Copy newest = TakeOf("w1", "newest");
  // Left behind by a killed copy; never touched.
  tmp_.Put("copies/files/.part-abc", "half");

  Thinned t = store_.Thin(1, 10);
  EXPECT_EQ(t.dropped, 1);
  EXPECT_TRUE(t.sweep_error.ok()) << t.sweep_error.text();
  EXPECT_THAT(store_.RecordTimes("w1"), ElementsAre(newest.Taken, older.Taken));
  EXPECT_FALSE(base::Exists(Content("oldest")));
  EXPECT_TRUE(base::Exists(Content("older")));
  EXPECT_TRUE(base::Exists(Content("newest")));
  EXPECT_TRUE(base::Exists(tmp_.Path("copies/files/.part-abc")));
  EXPECT_TRUE(base::Exists(tmp_.Path("copies/worlds/w1/world.json")));
}

TEST_F(ThinTest, SweepsOnlyAfterDroppingAndKeepsSharedContent) {
  TakeOf("gone", "forgotten");
  TakeOf("shared", "shared");
  TakeOf("keeper", "shared");
  ASSERT_TRUE(store_.Forget("gone").ok());
  ASSERT_TRUE(store_.Forget("shared").ok());

  Thinned nothing = store_.Thin(3, 10);
  EXPECT_EQ(nothing.dropped, 0);
  EXPECT_TRUE(base::Exists(Content("forgotten")));  // no sweep without a drop

  Copy a = TakeOf("w1", "a");
  Age("w1", a, now_ - 200 * kDay - 1);
  Copy b = TakeOf("w1", "b");
  Age("w1", b, now_ - 200 * kDay);
  TakeOf("w1", "c");
  EXPECT_EQ(store_.Thin(0, 10).dropped, 1);
  EXPECT_FALSE(base::Exists(Content("forgotten")));
  EXPECT_TRUE(base::Exists(Content("shared")));  // another world still names it
}

TEST_F(ThinTest, AnUnreadableRecordStopsTheSweep) {
  TakeOf("gone", "forgotten");
  ASSERT_TRUE(store_.Forget("gone").ok());
  Copy a = TakeOf("w1", "a");
  Age("w1", a, now_ - 200 * kDay - 1);
  Copy b = TakeOf("w1", "b");
  Age("w1", b, now_ - 200 * kDay);
  TakeOf("w1", "c");

  struct Bad {
    const char* name;
    std::string text;
  };
  Copy bad_hash = b;
  bad_hash.Files[0].SHA256 = "../../x";
  const Bad bads[] = {{"not json", "{\"taken\": 5, \"files\": ["},
                      {"a bad hash", EncodeCopy(bad_hash)}};
  for (const Bad& bad : bads) {
    tmp_.Put("copies/worlds/w2/5.json", bad.text);
    // The first pass drops the old record of w1; later ones drop nothing but
    // still owe the sweep.
    Thinned t = store_.Thin(0, 10);
    EXPECT_FALSE(t.sweep_error.ok()) << bad.name;
    EXPECT_THAT(t.sweep_error.text(), ::testing::StartsWith("sweep: ")) << bad.name;
    EXPECT_TRUE(base::Exists(Content("forgotten"))) << bad.name;
    EXPECT_TRUE(base::Exists(Content("a"))) << bad.name;
  }

  ASSERT_TRUE(base::RemoveAll(tmp_.Path("copies/worlds/w2/5.json")).ok());
  Thinned t = store_.Thin(0, 10);
  EXPECT_EQ(t.dropped, 0);
  EXPECT_TRUE(t.sweep_error.ok()) << t.sweep_error.text();
  EXPECT_FALSE(base::Exists(Content("forgotten")));
  EXPECT_FALSE(base::Exists(Content("a")));
  EXPECT_TRUE(base::Exists(Content("b")));
}

}  // namespace
}  // namespace copies
