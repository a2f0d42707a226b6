#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/records.h"
#include "app/store_side.h"

namespace app {
namespace {

constexpr int64_t T = 1'700'000'000'000;  // Unix ms
constexpr int64_t M = 60'000;             // a minute

base::Time At(int64_t ms) { return base::Time(std::chrono::milliseconds(ms)); }

worldsync::Member P(const std::string& name, const std::string& state = "") {
  worldsync::Member m;
  m.ID = static_cast<int64_t>(name.size());
  m.Name = name;
  m.State = state;
  return m;
}

worldsync::VersionInfo V(int64_t n, int64_t at, const std::string& kind = "",
                         const std::string& state = "", std::vector<worldsync::Member> who = {}) {
  worldsync::VersionInfo v;
  v.Version = n;
  v.Kind = kind;
  v.State = state;
  v.ReceivedAt = at;
  v.Players = std::move(who);
  return v;
}

// A store record with its head and where it was copied from.
worldsync::WorldInfo Rec(int64_t head, const std::string& parentName = "", int64_t parentAt = 0,
                         int64_t createdAt = 0) {
  worldsync::WorldInfo w;
  w.ID = "own-1";
  w.Head = head;
  w.ParentName = parentName;
  w.ParentAt = parentAt;
  w.CreatedAt = createdAt;
  return w;
}

std::vector<std::string> Keys(const std::vector<Moment>& ms) {
  std::vector<std::string> out;
  for (const Moment& m : ms) out.push_back(Key(m));
  return out;
}

TEST(KeyTest, NamesEachKindOfMoment) {
  struct Case {
    Moment m;
    std::string want;
  } cases[] = {
      {{.Now = true, .Version = 7}, "now"},
      {{.Live = true}, "live"},
      {{.Version = 12}, "12.0"},
      {{.Taken = T}, "0." + std::to_string(T)},
      {{.Version = 3, .From = "Castle"}, "3.0"},
      {{}, "0.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.m), c.want);
}

TEST(MomentsTest, Table) {
  const BackupWorld local{.ID = "aaaaaaaaaaaaaaaaaaaaaaaa",
                          .Path = "/saves/Castle",
                          .StoreID = "own-1",
                          .LastPlayed = At(T),
                          .Info = Rec(3)};
  BackupWorld shared = local;
  shared.Shared = true;
  BackupWorld hosted = shared;
  hosted.Host = "Sam";
  hosted.Info.People = {P("Sam", "here"), P("Kim", "online"), P("Alex", "here")};
  BackupWorld never{.ID = "bbbbbbbbbbbbbbbbbbbbbbbb", .Path = "/saves/New", .LastPlayed = At(T)};
  BackupWorld copy = local;
  copy.Info = Rec(2, "Castle", T - 500 * M, T - 60 * M);
  BackupWorld byState = shared;
  byState.Info.Head = 0;
  BackupWorld storeOnly{.ID = "shared:own-1", .StoreID = "own-1", .Info = Rec(3)};
  BackupWorld bare{.ID = "cccccccccccccccccccccccc"};  // no path, no store id

  const std::vector<worldsync::VersionInfo> three = {V(1, T - 100 * M), V(2, T - 50 * M),
                                                     V(3, T - 9 * M, "", "", {P("Kim")})};
  const std::string c = "0." + std::to_string(T - 200 * M);

  struct Case {
    const char* name;
    std::vector<worldsync::VersionInfo> versions;
    std::vector<CopyTime> kept;
    BackupWorld row;
    std::vector<std::string> want;
  } cases[] = {
      {"never saved: now and copies at most one per 10 minutes",
       {},
       {{T - 1 * M, 0}, {T - 30 * M, T - 20 * M}, {T - 40 * M, T - 25 * M}, {T - 90 * M, 0}},
       never,
       {"now", "0." + std::to_string(T - 30 * M), "0." + std::to_string(T - 90 * M)}},
      {"head played 9 minutes ago: now stands for it", three, {}, local, {"now", "2.0", "1.0"}},
      {"10 minutes on: the head is its own moment",
       {V(1, T - 100 * M), V(2, T - 50 * M), V(3, T - 10 * M)},
       {},
       local,
       {"now", "3.0", "2.0", "1.0"}},
      {"shared: now is the head version", three, {}, shared, {"now", "2.0", "1.0"}},
      {"store only: now is the head version", three, {}, storeOnly, {"now", "2.0", "1.0"}},
      {"no head number: the last head state",
       {V(1, T - 100 * M, "", "head"), V(2, T - 50 * M, "", "head"), V(3, T - 30 * M)},
       {},
       byState,
       {"now", "3.0", "1.0"}},
      {"hosted: live first, no now", three, {}, hosted, {"live", "3.0", "2.0", "1.0"}},
      {"checkpoints and suspicious versions never show",
       {V(1, T - 100 * M, "checkpoint"), V(2, T - 50 * M, "", "suspicious"), V(3, T - 60 * M)},
       {},
       shared,
       {"now"}},
      {"a copy: its copy version is the last, from-moment",
       {V(1, T - 50 * M, "copy"), V(2, T - 2 * M)},
       {{T - 20 * M, 0}, {T - 70 * M, 0}},
       copy,
       {"now", "0." + std::to_string(T - 20 * M), "1.0"}},
      {"copies near versions are left out",
       three,
       {{T - 45 * M, 0}, {T - 200 * M, 0}},
       local,
       {"now", "2.0", "1.0", c}},
      {"shared: no local copies", three, {{T - 200 * M, 0}}, shared, {"now", "2.0", "1.0"}},
      {"a number given twice: the last counts; 0 names none",
       {V(2, T - 300 * M), V(1, T - 100 * M), V(2, T - 50 * M), V(0, T - 20 * M)},
       {},
       bare,
       {"2.0", "1.0"}},
      {"the leading now stays first though older",
       {V(1, T + 100 * M), V(3, T - 100 * M)},
       {},
       shared,
       {"now", "1.0"}},
      {"zero times sort last", {V(1, 0), V(2, T - 50 * M)}, {}, bare, {"2.0", "1.0"}},
  };
  for (const Case& k : cases) EXPECT_EQ(Keys(moments(k.versions, k.kept, k.row)), k.want) << k.name;
}

TEST(MomentsTest, FieldsOfTheMoments) {
  BackupWorld local{.ID = "aaaaaaaaaaaaaaaaaaaaaaaa",
                    .Path = "/saves/Castle",
                    .StoreID = "own-1",
                    .LastPlayed = At(T),
                    .Info = Rec(3)};
  const std::vector<worldsync::VersionInfo> vs = {V(2, T - 50 * M, "", "", {P("Sam")}),
                                                  V(3, T - 9 * M, "", "", {P("Kim")})};

  // The folder here is the head: its copy clones the folder, so no number.
  std::vector<Moment> got = moments(vs, {}, local);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Moment{.At = At(T), .Now = true, .Players = {P("Kim")}}));
  EXPECT_EQ(got[1], (Moment{.At = At(T - 50 * M), .Version = 2, .Players = {P("Sam")}}));

  local.Shared = true;
  got = moments(vs, {}, local);
  EXPECT_EQ(got[0],
            (Moment{.At = At(T - 9 * M), .Now = true, .Version = 3, .Players = {P("Kim")}}));

  local.Host = "Sam";
  local.Info.People = {P("Sam", "here"), P("Kim", "online")};
  EXPECT_EQ(moments(vs, {}, local)[0], (Moment{.Live = true, .Players = {P("Sam", "here")}}));

  // The from-moment: the copied state's time, the copy version's number,
  // nobody.
  BackupWorld copy{
      .Path = "/saves/Copy", .LastPlayed = At(T), .Info = Rec(9, "Castle", T - 500 * M)};
  got = moments({V(1, T - 5 * M, "copy", "", {P("Sam")})}, {{T - 300 * M, 0}}, copy);
  ASSERT_EQ(got.size(), 3u);  // now, the old copy (no CreatedAt known), from
  EXPECT_EQ(got.back(), (Moment{.At = At(T - 500 * M), .Version = 1, .From = "Castle"}));
  EXPECT_EQ(got[1], (Moment{.At = At(T - 300 * M), .Taken = T - 300 * M}));
}

TEST(MomentsTest, ManyVersionsStayQuick) {
  std::vector<worldsync::VersionInfo> vs;
  std::vector<CopyTime> kept;
  for (int i = 0; i < 10'000; i++) {
    vs.push_back(V(i % 7000 + 1, T - i * M, i % 3 ? "" : "weird", i % 5 ? "" : "odd"));
    kept.push_back({T - i * M - 7 * M, 0});
  }
  BackupWorld row{.ID = "aaaaaaaaaaaaaaaaaaaaaaaa", .Path = "/p", .LastPlayed = At(T)};
  std::vector<Moment> got = moments(vs, kept, row);
  ASSERT_GT(got.size(), 7000u);
  EXPECT_TRUE(got.front().Now);
  std::set<std::string> keys;
  for (size_t i = 1; i < got.size(); i++) {
    EXPECT_TRUE(keys.insert(Key(got[i])).second) << Key(got[i]);
    if (i > 1) {
      EXPECT_GE(got[i - 1].At, got[i].At);
    }
  }
}

}  // namespace
}  // namespace app
