#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "base/file.h"
#include "testing/fake_clock.h"
#include "testing/fake_store.h"
#include "testing/temp_dir.h"
#include "worldstore/client.h"

namespace storage {
namespace {

using base::Context;

std::optional<Conn> stored(const testkit::TempDir& data) {
  auto text = base::ReadFile(data.Join("storage.json"));
  if (!text) return std::nullopt;
  auto j = base::ParseJson(*text);
  if (!j) return std::nullopt;
  return ConnFromJson(*j);
}

TEST(Load, DataFolders) {
  struct Case {
    const char* name;
    const char* storage;   // storage.json, or null
    const char* settings;  // settings.json, or null
    Conn want;
    bool writes;      // storage.json is written from the settings
    const char* log;  // a line the log must hold; null: no line
  };
  const Case cases[] = {
      {"no file", nullptr, nullptr, {}, false, nullptr},
      {"storage.json only",
       R"({"server":"https://b.example","key":"k","name":"Amy"})",
       nullptr,
       {"https://b.example", "k", "Amy", 0},
       false,
       nullptr},
      {"storage.json with only since wins over the settings",
       R"({"since":1234})",
       R"({"account":"Amy","worldKeys":{"Amy":"ka"}})",
       {"", "", "", 1234},
       false,
       nullptr},
      {"current account's key and the settings' server",
       nullptr,
       R"({"account":"Amy","worldServer":"https://s.example","worldKeys":{"Bo":"kb","Amy":"ka"}})",
       {"https://s.example", "ka", "Amy", 0},
       true,
       nullptr},
      {"no server in the settings: the default",
       nullptr,
       R"({"account":"Amy","worldKeys":{"Amy":"ka"}})",
       {std::string(kDefaultServer), "ka", "Amy", 0},
       true,
       nullptr},
      {"only other accounts' keys: the first by name, logged",
       nullptr,
       R"({"account":"Amy","worldKeys":{"Zed":"kz","Amy":"","Cat":"kc","Bo":""}})",
       {std::string(kDefaultServer), "kc", "Cat", 0},
       true,
       "using the key of \"Cat\""},
      {"no account named: the first by name with a key",
       nullptr,
       R"({"worldKeys":{"Zed":"kz","Cat":"kc"}})",
       {std::string(kDefaultServer), "kc", "Cat", 0},
       true,
       "using the key of \"Cat\""},
      {"no usable key",
       nullptr,
       R"({"account":"Amy","worldKeys":{"Amy":"","Bo":7}})",
       {},
       false,
       nullptr},
      {"storage.json not JSON: kept aside, the settings",
       "{oops",
       R"({"account":"Amy","worldKeys":{"Amy":"ka"}})",
       {std::string(kDefaultServer), "ka", "Amy", 0},
       true,
       "storage.json could not be read"},
      {"storage.json not an object: kept aside, the settings",
       "[1]",
       R"({"account":"Amy","worldKeys":{"Amy":"ka"}})",
       {std::string(kDefaultServer), "ka", "Amy", 0},
       true,
       "storage.json could not be read"},
      {"storage.json damaged, no settings: kept aside, nothing written",
       "{\"server\":\"https://b.example\",\"key\":\"k",
       nullptr,
       {},
       false,
       "storage.json could not be read"},
      {"settings not JSON", nullptr, "account=Amy", {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir data;
    if (c.storage) data.Put("storage.json", c.storage);
    if (c.settings) data.Put("settings.json", c.settings);
    std::vector<std::string> lines;
    auto log = base::Logger::CaptureForTesting([&](const std::string& l) { lines.push_back(l); });
    Conn got = Load(data.path(), log.get());
    EXPECT_EQ(got, c.want);
    const bool damaged = c.log && std::string_view(c.log).starts_with("storage.json");
    if (c.writes) {
      EXPECT_EQ(stored(data), c.want);
    } else if (!c.storage || damaged) {
      EXPECT_FALSE(base::Exists(data.Join("storage.json")));
    } else {
      EXPECT_EQ(*base::ReadFile(data.Join("storage.json")), c.storage);  // left as it was
    }
    if (damaged) {
      EXPECT_EQ(base::ReadFile(data.Join("storage.json.bad")).value_or(""), c.storage);
    } else {
      EXPECT_FALSE(base::Exists(data.Join("storage.json.bad")));
    }
    if (c.log) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.log), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(Save, PrivateIndentedFileWithOptionalKeys) {
  testkit::TempDir data;
  data.Put("storage.json.tmp", "stale");
  ASSERT_TRUE(Save(data.path(), Conn{"https://s.example", "", "", 0}).ok());
  EXPECT_EQ(*base::ReadFile(data.Join("storage.json")),
            "{\n  \"server\": \"https://s.example\",\n  \"key\": \"\"\n}");
  ASSERT_TRUE(Save(data.path(), Conn{"https://s.example", "k", "Amy", 42}).ok());
  EXPECT_EQ(*base::ReadFile(data.Join("storage.json")),
            "{\n  \"server\": \"https://s.example\",\n  \"key\": \"k\",\n  \"name\": \"Amy\",\n  "
            "\"since\": 42\n}");
  auto info = base::Stat(data.Join("storage.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode & 0777, 0600u);
  // The writer's own temporary file is gone; a stale one of another name is
  // not its business.
  EXPECT_EQ(*base::ReadFile(data.Join("storage.json.tmp")), "stale");
  EXPECT_EQ(base::ReadDir(data.path())->size(), 2u);
  EXPECT_EQ(Load(data.path()), (Conn{"https://s.example", "k", "Amy", 42}));

  EXPECT_FALSE(Save(data.Join("missing/folder"), Conn{"s", "k", "", 0}).ok());
}

TEST(Save, NeverOverwritesAnUnreadableFile) {
  testkit::TempDir data;
  data.Put("storage.json", "{\"server\":\"https://b.example\",\"key\":\"k");
  ASSERT_TRUE(Save(data.path(), Conn{"https://s.example", "", "", 7}).ok());
  EXPECT_EQ(*base::ReadFile(data.Join("storage.json.bad")),
            "{\"server\":\"https://b.example\",\"key\":\"k");
  EXPECT_EQ(stored(data), (Conn{"https://s.example", "", "", 7}));

  // Where it cannot be kept aside, it stays as it is and nothing is written.
  testkit::TempDir locked;
  locked.Put("storage.json", "{oops");
  ASSERT_TRUE(base::MakeDirs(locked.Join("storage.json.bad/full")).ok());
  EXPECT_FALSE(Save(locked.path(), Conn{"https://s.example", "k", "", 0}).ok());
  EXPECT_EQ(*base::ReadFile(locked.Join("storage.json")), "{oops");
}

TEST(ParseLink, Table) {
  const std::string def(kDefaultServer);
  struct Case {
    const char* text;
    bool ok;
    std::string server;
    std::string code;
  };
  const Case cases[] = {
      {"https://store.example/join/abc123", true, "https://store.example", "abc123"},
      {"  \thttps://store.example/join/AbC12/ \n", true, "https://store.example", "abc12"},
      {"http://127.0.0.1:8080/join/x", true, "http://127.0.0.1:8080", "x"},
      {"http://[::1]:8080/join/x", true, "http://[::1]:8080", "x"},
      {"https://Store.Example/join/Q", true, "https://Store.Example", "q"},
      {"https://veltrin.invalid/join/abc", true, def, "abc"},
      {"https://veltrin.invalid:443/join/abc/", true, def, "abc"},
      {"https://VELTRIN.Invalid/join/abc", true, def, "abc"},
      {"https://www.veltrin.invalid/join/abc", true, "https://www.veltrin.invalid", "abc"},
      // Not an invite link.
      {"https://store.example/join/abc//", false, "", ""},
      {"https://store.example/join/abc/x", false, "", ""},
      {"https://store.example/join/ab-c", false, "", ""},
      {"https://store.example/join/", false, "", ""},
      {"https://store.example/other/abc", false, "", ""},
      {"https://store.example/x/join/abc", false, "", ""},
      {"store.example/join/abc", false, "", ""},
      {"ftp://store.example/join/abc", false, "", ""},
      {"HTTPS://store.example/join/abc", false, "", ""},
      {"https:///join/abc", false, "", ""},
      {"https://store .example/join/abc", false, "", ""},
      {"https://store.example/join/ab c", false, "", ""},
      // The host part names exactly the server: no user info, query or fragment.
      {"https://veltrin.invalid@evil.example/join/abc", false, "", ""},
      {"https://user:pw@store.example/join/abc", false, "", ""},
      {"https://evil.example?veltrin.invalid/join/abc", false, "", ""},
      {"https://evil.example#veltrin.invalid/join/abc", false, "", ""},
      {"https://store.example/join/abc?x=1", false, "", ""},
      {"https://store.example:/join/abc", false, "", ""},
      {"https://store.example:99999/join/abc", false, "", ""},
      {"https://store.example:80x/join/abc", false, "", ""},
      {"https://%65vil.example/join/abc", false, "", ""},
      {"https://evil.example\\@veltrin.invalid/join/abc", false, "", ""},
      {"https://[::1/join/abc", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Invite got = ParseLink(c.text);
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.Server, c.server);
    EXPECT_EQ(got.Code, c.code);
  }
}

class StoreCalls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.Start().ok()); }
  testkit::FakeStore store;
  Context ctx = Context::Background();
};

TEST_F(StoreCalls, JoinRedeemsAnInviteWithoutAKey) {
  store.AddJoinCode("abc", "key-1", "Amy");
  store.AddJoinCode("", "key-2", "Bo");

  auto joined = Join(ctx, store.url() + "/", "abc");
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_EQ(*joined, (Conn{store.url() + "/", "key-1", "Amy", 0}));  // the server as given
  auto asked = store.Requests("POST", "/v1/join");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"code":"abc"})");
  EXPECT_EQ(asked[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(asked[0].Header("Authorization"), "");

  auto household = Join(ctx, store.url(), "");
  ASSERT_TRUE(household) << household.error().text();
  EXPECT_EQ(household->Key, "key-2");
  EXPECT_EQ(store.Requests("POST", "/v1/join").back().body, "{}");

  auto none = Join(ctx, store.url(), "nope");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoInvite));
  EXPECT_EQ(none.error().text(), "no invite");
}

TEST_F(StoreCalls, JoinFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"no key", 200, R"({"name":"Amy"})", "join: bad answer"},
      {"not JSON", 200, "<html>", "join: bad answer"},
      {"answer over 64 KiB", 200, R"({"key":"k","pad":")" + std::string(70 << 10, 'x') + "\"}",
       "join: bad answer"},
      {"other status, body trimmed", 500, "  the store is down \n",
       "join: 500 Internal Server Error: the store is down"},
      {"long body cut to 512 bytes", 403, std::string(600, 'y'),
       "join: 403 Forbidden: " + std::string(512, 'y')},
      {"the status line as sent", 418, "short and stout",
       "join: 418 I'm a teapot: short and stout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.FailNext("POST", "/v1/join", c.status, c.body);
    auto got = Join(ctx, store.url(), "abc");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_FALSE(got.error().Is(ErrNoInvite));
  }
}

TEST_F(StoreCalls, JoinGivesUpAfterThirtySeconds) {
  testkit::FakeClock clock;
  const Context fake = ctx.WithClock(clock);
  store.Stall("POST", "/v1/join");
  std::optional<base::Result<Conn>> got;
  std::thread t([&] { got = Join(fake, store.url(), ""); });
  ASSERT_TRUE(store.WaitForRequests(1, "POST", "/v1/join"));
  clock.Advance(std::chrono::seconds(29));
  clock.Advance(std::chrono::seconds(1));
  t.join();
  store.ReleaseStalls();
  ASSERT_TRUE(got && !*got);
  EXPECT_TRUE(got->error().Is(base::ErrDeadlineExceeded)) << got->error().text();
}

TEST_F(StoreCalls, CheckTellsAWrongKey) {
  store.AddAccount("good", "Amy");
  EXPECT_TRUE(Check(ctx, store.url(), "good").ok());
  auto asked = store.Requests("GET", "/v1/folders");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("Authorization"), "Bearer good");
  EXPECT_EQ(asked[0].Header("X-Gravelin-Mods"), "1");
  EXPECT_EQ(asked[0].Header("X-Gravelin-Pc"), "");

  base::Error bad = Check(ctx, store.url(), "bad");
  ASSERT_FALSE(bad.ok());
  const auto* e = bad.As<worldsync::HTTPError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 401);
}

TEST_F(StoreCalls, LinkTiesAnotherKey) {
  Conn conn{store.url() + "/", "mine", "Amy", 0};
  ASSERT_TRUE(Link(ctx, conn, "other").ok());
  store.With([](testkit::FakeStore::State& s) {
    ASSERT_EQ(s.links.size(), 1u);
    EXPECT_EQ(s.links[0], (std::pair<std::string, std::string>{"mine", "other"}));
  });
  auto asked = store.Requests("POST", "/v1/link");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"key":"other"})");
  EXPECT_EQ(asked[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(asked[0].Header("X-Gravelin-Mods"), "");  // no store headers of our own

  store.FailJson("POST", "/v1/link", 403, "not_yours", "No.");
  EXPECT_EQ(Link(ctx, conn, "other").text(), "link: 403 Forbidden");
  store.FailNext("POST", "/v1/link", 201);
  EXPECT_EQ(Link(ctx, conn, "other").text(), "link: 201 Created");
  store.FailNext("POST", "/v1/link", 418);
  EXPECT_EQ(Link(ctx, conn, "other").text(), "link: 418 I'm a teapot");
}

TEST_F(StoreCalls, ElsewhereListsBackupsWithAVersion) {
  store.AddWorld({{"id", "own-aaa"}, {"name", "Island"}, {"head", 2}, {"backup", true}});
  store.AddWorld({{"id", "own-bbb"}, {"name", "Empty"}, {"head", 0}, {"backup", true}});
  store.AddWorld({{"id", "own-ccc"}, {"name", "Not marked"}, {"head", 3}});
  store.AddWorld({{"id", "own-ddd"}, {"name", "Caves"}, {"head", 1}, {"backup", true}});
  store.AddWorld({{"id", "shared-1"}, {"name", "Shared"}, {"head", 4}, {"backup", true}});
  auto got = Elsewhere(ctx, Conn{store.url(), "k", "", 0});
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].ID, "own-aaa");
  EXPECT_EQ((*got)[0].Name, "Island");
  EXPECT_EQ((*got)[1].ID, "own-ddd");

  store.FailJson("GET", "/v1/folders", 401, "unauthorized");
  auto refused = Elsewhere(ctx, Conn{store.url(), "k", "", 0});
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().As<worldsync::HTTPError>(), nullptr);
}

}  // namespace
}  // namespace storage
