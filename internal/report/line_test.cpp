#include "report/line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/json.h"
#include "base/platform.h"

namespace report {
namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and puts the old value back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// 2026-12-26 10:00:00 UTC.
const base::Time kNoon = base::Time(std::chrono::seconds(1798279200));

Envelope Env(std::string_view account = "") {
  return {.kind = "world_save",
          .t = kNoon,
          .copy = "0123456789abcdef",
          .version = "2026.12.17-118",
          .account = account,
          .home = "/home/kid"};
}

std::string Line(const Fields& fields, std::string_view account = "") {
  Zone utc("UTC");
  return EventLine(fields, Env(account)).value_or("(dropped)");
}

const std::string kTail = std::string(R"("kind":"world_save","os":")") + base::kOS +
                          R"(","t":"2026-12-26T10:00:00Z","v":"2026.12.17-118"})";

TEST(EventLine, EnvelopeAndEncoding) {
  const std::pair<Fields, std::string> cases[] = {
      {Fields::object(), R"({"copy":"0123456789abcdef",)" + kTail},
      {nullptr, R"({"copy":"0123456789abcdef",)" + kTail},
      // Keys in byte order, upper case before lower.
      {{{"zeta", 1}, {"Alpha", true}, {"ms", 16.0}, {"ratio", 0.25}},
       R"({"Alpha":true,"copy":"0123456789abcdef",)" +
           std::string(R"("kind":"world_save","ms":16,"os":")") + base::kOS +
           R"(","ratio":0.25,"t":"2026-12-26T10:00:00Z","v":"2026.12.17-118","zeta":1})"},
      // The envelope wins over the caller's members of the same name.
      {{{"kind", "x"}, {"t", 1}, {"copy", "c"}, {"v", "v"}, {"os", "plan9"}},
       R"({"copy":"0123456789abcdef",)" + kTail},
      {{{"error", "<b>&"}}, R"({"copy":"0123456789abcdef","error":"\u003cb\u003e\u0026",)" + kTail},
  };
  for (const auto& [fields, want] : cases) EXPECT_EQ(Line(fields), want) << fields.dump();

  // "account" is the envelope's only while a name is set.
  Fields with_account = {{"account", "given"}};
  EXPECT_NE(Line(with_account).find(R"("account":"given")"), std::string::npos);
  EXPECT_NE(Line(with_account, "Steve").find(R"("account":"Steve")"), std::string::npos);
  EXPECT_EQ(Line(Fields::object(), "").find("account"), std::string::npos);

  // A text clipped inside "é" keeps its line valid.
  std::string cut = std::string("caf\xc3\xa9").substr(0, 4);
  EXPECT_NE(Line({{"name", cut}}).find(R"("name":"caf\ufffd")"), std::string::npos);

  // What cannot be written is dropped.
  EXPECT_FALSE(EventLine({{"x", std::numeric_limits<double>::infinity()}}, Env()));
  EXPECT_FALSE(EventLine(Fields::array({1}), Env()));
}

TEST(EventLine, LocalTime) {
  {
    Zone utc("UTC");
    EXPECT_EQ(Rfc3339(kNoon), "2026-12-26T10:00:00Z");
    EXPECT_EQ(Rfc3339(kNoon + 250ms), "2026-12-26T10:00:00.25Z");
    EXPECT_EQ(Rfc3339(kNoon + 1ns), "2026-12-26T10:00:00.000000001Z");
    EXPECT_EQ(Rfc3339(kNoon + 123456789ns), "2026-12-26T10:00:00.123456789Z");
  }
  {
    Zone berlin("Europe/Berlin");
    EXPECT_EQ(Rfc3339(kNoon + 500ms), "2026-12-26T11:00:00.5+01:00");
    EXPECT_EQ(Rfc3339(kNoon - std::chrono::days(180)), "2026-06-29T12:00:00+02:00");
  }
  {
    Zone west("America/St_Johns");
    EXPECT_EQ(Rfc3339(kNoon), "2026-12-26T06:30:00-03:30");
  }
}

TEST(EventLine, SecretsAndHomeAreHidden) {
  const std::pair<const char*, const char*> cases[] = {
      {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-x rest", "token [hidden] rest"},
      {"eyJshort", "eyJshort"},
      {"Authorization: Bearer abc.DEF-123_~+/= next", "Authorization: Bearer [hidden] next"},
      {"bearer   xyz", "bearer   [hidden]"},
      {R"({"accessToken":"s3cr3t","name":"x"})", R"({"accessToken":"[hidden]","name":"x"})"},
      {"?access_token=abc&b=1", "?access_token=[hidden]&b=1"},
      {"refresh_token: r-1, ok", "refresh_token: [hidden], ok"},
      {"CLIENTTOKEN='c1'", "CLIENTTOKEN='[hidden]'"},
      {"open /home/kid/saves/x: denied", "open ~/saves/x: denied"},
      {"/home/kid", "~"},
      {"/home/kidder/x", "/home/kidder/x"},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Redact(in, "/home/kid"), want) << in;
  EXPECT_EQ(Redact("/x/y", "/"), "/x/y");
  EXPECT_EQ(Redact("/x/y", ""), "/x/y");

  // In events: the caller's texts, not the envelope's.
  std::string line = Line({{"error", "login: Bearer abc"}, {"path", "/home/kid/a"}}, "Steve");
  EXPECT_NE(line.find(R"("error":"login: Bearer [hidden]")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("path":"~/a")"), std::string::npos) << line;
}

}  // namespace
}  // namespace report
