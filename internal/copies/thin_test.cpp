#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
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
    return tmp_.Join("copies/files/" + sha.substr(0, 2) + "/" + sha + ".zst");
  }

  // Takes a copy of a one-file world and returns its record. Each write
  // gets a time of its own: file times tick coarsely, and a file of the
  // same size and time as in the last copy is taken for unchanged.
  Copy TakeOf(const std::string& id, const std::string& data) {
    tmp_.Put(id + "/a.dat", data);
    EXPECT_TRUE(
        base::SetMtime(tmp_.Join(id + "/a.dat"), 1'700'000'000'000 + 1000 * ++writes_).ok());
    copies::Info info;
    info.Name = id;
    info.Path = tmp_.Join(id);
    info.Edition = "java";
    auto t = store_.Take(kCtx, id, info, false);
    EXPECT_TRUE(t) << t.error().text();
    return t ? t->copy : Copy{};
  }

  // Moves a record back in time.
  void Age(const std::string& id, Copy& copy, int64_t taken) {
    const std::string dir = tmp_.Join("copies/worlds/" + id) + "/";
    ASSERT_TRUE(base::RemoveAll(dir + std::to_string(copy.Taken) + ".json").ok());
    copy.Taken = taken;
    ASSERT_TRUE(
        base::WriteFileAtomic(dir + std::to_string(taken) + ".json", EncodeCopy(copy)).ok());
  }

  testkit::TempDir tmp_;
  int64_t writes_ = 0;
  Store store_{tmp_.Join("copies")};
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
  EXPECT_TRUE(base::Exists(tmp_.Join("copies/files/.part-abc")));
  EXPECT_TRUE(base::Exists(tmp_.Join("copies/worlds/w1/world.json")));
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

TEST_F(ThinTest, ARecordThatCannotBeDecodedKeepsWhatItNames) {
  TakeOf("gone", "forgotten");
  TakeOf("gone2", "forgotten too");
  TakeOf("gone3", "unnamed");
  for (const char* id : {"gone", "gone2", "gone3"}) ASSERT_TRUE(store_.Forget(id).ok());
  Copy a = TakeOf("w1", "a");
  Age("w1", a, now_ - 200 * kDay - 1);
  Copy b = TakeOf("w1", "b");
  Age("w1", b, now_ - 200 * kDay);
  Copy c = TakeOf("w1", "c");
  Copy d = TakeOf("w3", "d");
  Age("w3", d, now_ - 300 * kDay - 1);
  Copy e = TakeOf("w3", "e");
  Age("w3", e, now_ - 300 * kDay);

  // Cut short in the middle of its file list, as a crash leaves it.
  const std::string cut = EncodeCopy(a).substr(0, EncodeCopy(a).find(a.Files[0].SHA256) + 64);
  // Decodes, but one hash is no hash; the other one is in capitals.
  Copy bad_hash = b;
  bad_hash.Taken = 6;
  bad_hash.Files[0].SHA256 = "../../x";
  std::string upper = codec::Sha256Hex("forgotten too");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bad_hash.Files.push_back(File{"z.dat", 1, 1, upper});
  tmp_.Put("copies/worlds/w2/5.json", cut);
  tmp_.Put("copies/worlds/w2/6.json", EncodeCopy(bad_hash));

  Thinned t = store_.Thin(0, 10);
  EXPECT_EQ(t.dropped, 2);
  EXPECT_TRUE(t.sweep_error.ok()) << t.sweep_error.text();
  ASSERT_EQ(t.damaged.size(), 2u);
  EXPECT_THAT(t.damaged[0], ::testing::StartsWith(tmp_.Join("copies/worlds/w2/5.json") + ": "));
  EXPECT_THAT(t.damaged[1],
              ::testing::StartsWith(tmp_.Join("copies/worlds/w2/6.json") + ": bad hash in copy: "));
  // Named only by the damaged records: kept; named by nothing: swept.
  EXPECT_TRUE(base::Exists(Content("a")));
  EXPECT_TRUE(base::Exists(Content("forgotten too")));
  EXPECT_FALSE(base::Exists(Content("forgotten")));
  EXPECT_FALSE(base::Exists(Content("unnamed")));
  EXPECT_FALSE(base::Exists(Content("d")));
  EXPECT_TRUE(base::Exists(Content("b")));
  EXPECT_TRUE(base::Exists(Content("c")));
  EXPECT_TRUE(base::Exists(Content("e")));
}

}  // namespace
}  // namespace copies
