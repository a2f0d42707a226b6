#include "worldstore/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace worldsync {
namespace {

std::string dump(const base::Json& j) { return base::DumpJson(j, base::JsonStyle::kCompact); }

TEST(RecordsTest, WrittenWithTheStoreKeysAndOmissions) {
  WorldInfo full;
  full.ID = "w1";
  full.Name = "Isle";
  full.Head = 3;
  full.CreatedBy = "Ann";
  full.CreatedAt = 10;
  full.PlayedAt = 11;
  full.Shared = true;
  full.Mine = true;
  full.People = {{.ID = 7, .Name = "Bo", .UUID = "", .Maker = true, .State = "", .LastSeen = 0}};
  full.Parent = "w0";
  full.ParentName = "Old";
  full.ParentVersion = 2;
  full.ParentAt = 9;
  full.Creative = true;
  full.Pack = base::Json{{"mods", {1, 2}}, {"loader", "fabric"}};
  full.Backup = true;
  full.ThrownAt = 12;
  full.GoneAt = 13;
  VersionInfo v;
  v.Version = 3;
  v.Players = {
      {.ID = 8, .Name = "Cy", .UUID = "u", .Maker = false, .State = "here", .LastSeen = 5}};
  full.Versions = {v};

  Suggestion sug;
  sug.ID = 4;
  sug.Name = "Di";
  sug.State = "online";
  sug.Where = "on Hypixel";
  sug.Knows = {"Bo"};
  sug.Asked = true;

  Host host;
  host.World = "w1";
  host.Person = "Ann";
  host.Address = "x.example:25565";
  host.ExpiresAt = 99;

  ClaimResult granted;
  granted.Claimed = true;
  granted.Claim = "c1";
  granted.Head = 3;
  ClaimResult refused;
  refused.Head = 3;
  refused.Host = host;

  struct Case {
    const char* name;
    base::Json got;
    std::string want;
  } cases[] = {
      {"empty world", ToJson(WorldInfo{}),
       R"({"id":"","name":"","head":0,"createdBy":"","createdAt":0,"shared":false})"},
      {"full world", ToJson(full),
       R"({"id":"w1","name":"Isle","head":3,"createdBy":"Ann","createdAt":10,"playedAt":11,"shared":true,)"
       R"("mine":true,"people":[{"id":7,"name":"Bo","maker":true}],"parent":"w0","parentName":"Old",)"
       R"("parentVersion":2,"parentAt":9,"creative":true,"pack":{"mods":[1,2],"loader":"fabric"},)"
       R"("backup":true,"thrownAt":12,"goneAt":13,"versions":[{"version":3,"parent":0,"person":"",)"
       R"("kind":"","state":"","playSecs":0,"receivedAt":0,"files":0,"size":0,"added":0,)"
       R"("players":[{"id":8,"name":"Cy","uuid":"u","state":"here","lastSeen":5}]}]})"},
      {"empty friend", ToJson(Friend{}), R"({"id":0,"name":"","state":""})"},
      {"suggestion is a flat friend", ToJson(sug),
       R"({"id":4,"name":"Di","state":"online","where":"on Hypixel","knows":["Bo"],"asked":true})"},
      {"empty friends", ToJson(Friends{}), R"({"friends":[],"asks":[],"suggested":[]})"},
      {"empty group", ToJson(Group{}),
       R"({"id":0,"name":"","people":[],"groups":[],"all":[],"plays":[]})"},
      {"invites", ToJson(Invites{{1}, {}, {3, 4}}), R"({"people":[1],"groups":[],"out":[3,4]})"},
      {"host", ToJson(host),
       R"({"world":"w1","person":"Ann","address":"x.example:25565","since":0,"beatAt":0,"base":0,"expiresAt":99})"},
      {"granted claim", ToJson(granted), R"({"claimed":true,"claim":"c1","head":3})"},
      {"refused claim", ToJson(refused),
       R"({"claimed":false,"head":3,"host":{"world":"w1","person":"Ann","address":"x.example:25565",)"
       R"("since":0,"beatAt":0,"base":0,"expiresAt":99}})"},
      {"empty copy", ToJson(CopyOf{}), "{}"},
      {"copy", ToJson(CopyOf{"w1", 2, 5, true}),
       R"({"world":"w1","version":2,"at":5,"creative":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.got), c.want) << c.name;

  // What is written reads back as the same record.
  EXPECT_EQ(FromJson<WorldInfo>(ToJson(full)), full);
  EXPECT_EQ(FromJson<Suggestion>(ToJson(sug)), sug);
  EXPECT_EQ(FromJson<ClaimResult>(ToJson(refused)), refused);
  PushResult push{"w1", 3, true, "ok", 3, true, "kept", true};
  EXPECT_EQ(FromJson<PushResult>(ToJson(push)), push);
}

TEST(RecordsTest, ReadWithAnyCaseAndUnknownKeys) {
  auto j = base::ParseJson(R"({
    "ID": "w1", "Name": "Isle", "HEAD": 4, "createdAt": 7.0, "playedAt": null,
    "people": [{"id": 7, "name": "Bo"}], "pack": {"b": 1, "a": [true, null]},
    "unknown": {"deep": 1}
  })");
  ASSERT_TRUE(j);
  auto w = FromJson<WorldInfo>(*j);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->ID, "w1");
  EXPECT_EQ(w->Name, "Isle");
  EXPECT_EQ(w->Head, 4);
  EXPECT_EQ(w->CreatedAt, 7);
  EXPECT_EQ(w->PlayedAt, 0);  // null reads as empty
  ASSERT_EQ(w->People.size(), 1u);
  EXPECT_EQ(w->People[0].Name, "Bo");
  EXPECT_EQ(dump(w->Pack), R"({"b":1,"a":[true,null]})");  // passed on as it came

  auto c = FromJson<ClaimResult>(*base::ParseJson(R"({"claimed":true,"host":null})"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Claimed);
  EXPECT_FALSE(c->Host.has_value());
}

TEST(RecordsTest, AValueOfTheWrongTypeIsADecodingFailure) {
  const struct {
    const char* name;
    std::function<base::Error(const base::Json&)> decode;
    const char* json;
  } cases[] = {
      {"flag as text", [](const base::Json& j) { return FromJson<ClaimResult>(j).error(); },
       R"({"claimed":"yes"})"},
      {"number as text", [](const base::Json& j) { return FromJson<WorldInfo>(j).error(); },
       R"({"createdAt":"soon"})"},
      {"number with a fraction", [](const base::Json& j) { return FromJson<Host>(j).error(); },
       R"({"since":2.5})"},
      {"list as object", [](const base::Json& j) { return FromJson<WorldInfo>(j).error(); },
       R"({"versions":{"not":"a list"}})"},
      {"item of the wrong type", [](const base::Json& j) { return FromJson<Invites>(j).error(); },
       R"({"people":[1,"x",3]})"},
      {"nested record", [](const base::Json& j) { return FromJson<WorldInfo>(j).error(); },
       R"({"people":[{"id":7},"junk"]})"},
      {"not an object", [](const base::Json& j) { return FromJson<Host>(j).error(); }, "[]"},
      {"number past int64", [](const base::Json& j) { return FromJson<PushResult>(j).error(); },
       R"({"version":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    auto j = base::ParseJson(c.json);
    ASSERT_TRUE(j) << c.name;
    EXPECT_FALSE(c.decode(*j).ok()) << c.name;
  }
}

}  // namespace
}  // namespace worldsync
