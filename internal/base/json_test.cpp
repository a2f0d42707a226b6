#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(JsonTest, ReadsLenientlyByFieldName) {
  auto v = ParseJson(R"({"WorldId":"w1","worldid":"exact","Version":7,"EXTRA":{"x":1},
                        "Big":18446744073709551615,"Neg":-3,"Whole":7.0,"Half":7.5,
                        "On":true,"Name":null,"Tags":["a",1,"b"]})");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(GetString(*v, "worldid"), "exact");  // the exact name wins
  EXPECT_EQ(GetString(*v, "WORLDID"), "w1");     // else the first of any case
  EXPECT_EQ(GetInt(*v, "version"), 7);
  EXPECT_EQ(GetInt(*v, "neg"), -3);
  EXPECT_EQ(GetInt(*v, "whole"), 7);
  EXPECT_EQ(GetFloat(*v, "half"), 7.5);
  EXPECT_EQ(GetFloat(*v, "version"), 7.0);
  EXPECT_TRUE(GetBool(*v, "on"));
  EXPECT_EQ(GetStrings(*v, "tags"), (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(Field(*v, "extra"), nullptr);
  EXPECT_EQ(GetInt(*Field(*v, "extra"), "X"), 1);

  // Missing fields and fields of another type give the default.
  EXPECT_EQ(GetString(*v, "version", "d"), "d");
  EXPECT_EQ(GetString(*v, "name", "d"), "d");
  EXPECT_EQ(GetInt(*v, "half", -1), -1);
  EXPECT_EQ(GetInt(*v, "big", -1), -1);  // does not fit
  EXPECT_EQ(GetInt(*v, "worldid", -1), -1);
  EXPECT_EQ(GetFloat(*v, "on", 2.5), 2.5);
  EXPECT_TRUE(GetBool(*v, "missing", true));
  EXPECT_TRUE(GetStrings(*v, "worldid").empty());
  EXPECT_EQ(Field(*v, "world"), nullptr);
  EXPECT_EQ(GetInt(Json::array({1}), "x", 5), 5);  // not an object
}

TEST(JsonTest, ParsesOnlyTheFirstValue) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1} trailing words)", R"({"a":1})"},
      {"[1] [2]", "[1]"},
      {"  \n\"s\"{", "\"s\""},
      {"12 13", "12"},
      {"true}", "true"},
  };
  for (const auto& [text, want] : cases) {
    auto v = ParseJson(text);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().text();
    EXPECT_EQ(DumpJson(*v, JsonStyle::kCompact), want) << text;
  }
}

TEST(JsonTest, BadTextIsAnError) {
  for (const char* text : {"", "   ", "{", R"({"a":})", "nul", "\"\xff\"", "{'a':1}"}) {
    auto v = ParseJson(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_TRUE(v.error().text().starts_with("json: ")) << v.error().text();
    EXPECT_EQ(v.error().text().find("[json.exception"), std::string::npos) << v.error().text();
  }
  std::string deep(20000, '[');
  auto v = ParseJson(deep + std::string(20000, ']'));
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().text(), "json: exceeded max depth");
  EXPECT_TRUE(ParseJson(std::string(100, '[') + std::string(100, ']')).has_value());
}

// EachJsonString lists an array member as Field would find it, without a tree.
TEST(JsonTest, EachStringListsTheMemberFieldFinds) {
  auto list = [](std::string_view text, std::string_view key) -> Result<std::string> {
    std::string got;
    Error err = EachJsonString(text, key, [&](std::string_view s) { got += std::string(s) + ";"; });
    if (!err.ok()) return Fail(err);
    return got;
  };
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"missing":["a","b\u0041"]})", "a;bA;"},
      {R"({"other":["x",{"missing":["y"]},[["z"]]],"missing":[],"n":1})", ""},
      {R"({"Missing":["folded"],"missing":["exact"],"MISSING":["late"]})", "exact;"},
      {R"({"MISSING":["first"],"Missing":["second"]})", "first;"},
      {R"({"missing":null})", ""},
      {R"({})", ""},
      {R"({"missing":["a"]} and then words)", "a;"},
  };
  for (const auto& c : cases) {
    auto got = list(c.text, "missing");
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* text :
       {R"(["a"])", R"("a")", R"({"missing":"a"})", R"({"missing":["a",1]})",
        R"({"missing":[["a"]]})", R"({"missing":{"a":"b"}})", R"({"missing":[)", ""}) {
    auto got = list(text, "missing");
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().text().starts_with("json: ")) << got.error().text();
  }
  EXPECT_EQ(list(R"({"missing":[1]})", "missing").error().text(),
            "json: \"missing\" is not a list of strings");
}

TEST(JsonTest, ReadJsonStopsAtTheLimit) {
  StringReader fits(R"({"a":1}   and then a long tail of other text)");
  auto v = ReadJson(fits, 10);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(GetInt(*v, "a"), 1);

  StringReader cut(R"({"name":"a long name"})");
  EXPECT_FALSE(ReadJson(cut, 10).has_value());
}

TEST(JsonTest, DumpKeepsOrderAndReplacesBadUtf8) {
  Json v;
  v["zeta"] = 1;
  v["alpha"] = Json::array({"x", true});
  v["name"] = std::string("caf\xc3\xa9 \xff\xfe end");
  v["empty"] = Json::object();
  EXPECT_EQ(DumpJson(v),
            "{\n"
            "  \"zeta\": 1,\n"
            "  \"alpha\": [\n"
            "    \"x\",\n"
            "    true\n"
            "  ],\n"
            "  \"name\": \"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end\",\n"
            "  \"empty\": {}\n"
            "}");
  EXPECT_EQ(DumpJson(v, JsonStyle::kCompact),
            "{\"zeta\":1,\"alpha\":[\"x\",true],\"name\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd "
            "end\",\"empty\":{}}");
  // What is written reads back the same, in the same order.
  Json clean = {{"b", 2}, {"a", "\"quoted\"\n"}};
  EXPECT_EQ(ParseJson(DumpJson(clean)).value(), clean);
}

TEST(JsonTest, GoStyleWritesWhatGoWrites) {
  // Each value beside the bytes the peers write for it.
  const std::pair<Json, const char*> cases[] = {
      {16.0, "16"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {2.5e-6, "0.0000025"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {7.4, "7.4"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {true, "true"},
      {nullptr, "null"},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\ bell\x07 bsp\b ff\f del\x7f",
       "\"tab\\tnl\\ncr\\rbs\\\\ bell\\u0007 bsp\\b ff\\f del\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae \xef\xbf\xbd",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae \xef\xbf\xbd\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      // Every byte that is not part of a valid sequence is one \ufffd:
      // stray continuations, a cut sequence, an overlong form, a surrogate.
      {"a\xff\x80"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"cut\xc3", R"("cut\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {Json::array({1, "x", Json::array(), Json::object()}), R"([1,"x",[],{}])"},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(DumpJson(value, JsonStyle::kGo), want) << value.dump();
  }

  // Keys are escaped as texts and keep the value's own order.
  Json obj;
  obj["z<"] = 1;
  obj["a"] = Json{{"n", 2.0}, {"m", "&"}};
  EXPECT_EQ(DumpJson(obj, JsonStyle::kGo), R"({"z\u003c":1,"a":{"n":2,"m":"\u0026"}})");
  // What is written reads back the same.
  Json round = {{"s", "caf\xc3\xa9 <&> \x01"}, {"f", 0.1}, {"i", -7}, {"l", {1, 2}}};
  EXPECT_EQ(ParseJson(DumpJson(round, JsonStyle::kGo)).value(), round);
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(JsonPrefix, KeepsWhatWasReadBeforeTheTextWentWrong) {
  Json v = ParseJsonPrefix(R"({"a": "x", "m": {"k": "v", "j": )");
  EXPECT_EQ(GetString(v, "a"), "x");
  EXPECT_EQ(GetString(v["m"], "k"), "v");
  EXPECT_TRUE(v["m"]["j"].is_null());
  EXPECT_TRUE(ParseJsonPrefix("").is_null());
  EXPECT_TRUE(ParseJsonPrefix("}").is_null());
  EXPECT_EQ(ParseJsonPrefix(R"({"a": 1} trailing)"), Json({{"a", 1}}));
}

}  // namespace
}  // namespace base
