#include "copies/record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace copies {
namespace {

// The plain reading through the JSON tree with base's lenient getters:
// what the streaming reader must agree with.
base::Result<Copy> ThroughTree(std::string_view text) {
  ASSIGN_OR_RETURN(auto j, base::ParseJson(text));
  if (!j.is_object()) return base::Fail(base::Error::New("not a JSON object"));
  Copy copy;
  copy.Taken = base::GetInt(j, "taken");
  if (const base::Json* files = base::Field(j, "files"); files && files->is_array()) {
    for (const base::Json& e : *files) {
      if (!e.is_object()) continue;
      copy.Files.push_back(File{base::GetString(e, "path"), base::GetInt(e, "size"),
                                base::GetInt(e, "mtime"), base::GetString(e, "sha256")});
    }
  }
  copy.Dirs = base::GetStrings(j, "dirs");
  copy.WhilePlaying = base::GetBool(j, "whilePlaying");
  return copy;
}

// Every field, through the encoder; one text for any failure.
std::string Show(const base::Result<Copy>& c) { return c ? EncodeCopy(*c) : "error"; }

TEST(DecodeCopyTest, ReadsAsTheJsonTreeDoes) {
  Copy ours;
  ours.Taken = 1'700'000'000'123;
  ours.Files = {{"level.dat", 10, 1'700'000'000'000, std::string(64, 'a')},
                {"region/r.0.0.mca", 4096, -5, std::string(64, 'b')}};
  ours.Dirs = {"region"};
  ours.WhilePlaying = true;
  const std::string texts[] = {
      EncodeCopy(ours),
      EncodeCopy(Copy{}),
      R"({"Taken":5,"FILES":[{"Path":"a","SIZE":1,"mtime":2,"Sha256":"x"}],"Dirs":["d"],"WHILEPLAYING":true})",
      R"({"Files":[{"path":"ci"}],"files":[{"path":"exact"}]})",
      R"({"files":[{"path":"exact"}],"Files":[{"path":"ci"}]})",
      R"({"files":5,"Files":[{"path":"ci"}]})",
      R"({"taken":"5","files":{"a":1},"dirs":[1,"d",{"x":1},["y"],null,"e"],"whilePlaying":1})",
      R"({"extra":{"files":[{"path":"no"}],"taken":9},"taken":7,"files":[5,"s",[1,{"path":"no"}],{"path":"a","more":{"x":[1,2]},"size":3.0,"mtime":1e3}]})",
      R"({"taken":18446744073709551615,"files":[{"size":2.5,"mtime":-0.0,"path":["x"],"sha256":7}]})",
      R"({"taken":null,"files":null,"dirs":null,"whilePlaying":null})",
      R"({"files":[{"path":"a","path":"b"}],"taken":1,"taken":2})",
      R"({"taken":1} and more)",
      R"({"taken":1,"files":[)",
      R"([{"taken":1}])",
      "5",
      "\"text\"",
      "",
      "{\"taken\":1,}",
      // The form the store writes, read without the lenient reader, and
      // near misses of it that need that reader.
      R"({"taken":-3,"files":[],"dirs":["a","b c"]})",
      R"({"taken":1,"files":[{"path":"a\"b","size":1,"mtime":2,"sha256":"x"}]})",
      R"({"taken":1,"files":[{"path":"a\u00e9","size":1,"mtime":2,"sha256":"x"}]})",
      "{\"taken\":1,\"files\":[{\"path\":\"caf\xc3\xa9\",\"size\":1,\"mtime\":2,\"sha256\":\"x\"}]"
      "}",
      "{\"taken\":1,\"files\":[{\"path\":\"bad\xff\",\"size\":1,\"mtime\":2,\"sha256\":\"x\"}]}",
      R"({"taken":01,"files":[]})",
      R"({"taken":1.5,"files":[]})",
      R"({"taken":1e2,"files":[]})",
      R"({"taken":9223372036854775808,"files":[]})",
      R"({"taken":-9223372036854775808,"files":[],"whilePlaying":false})",
      R"({"taken":1,"files":[{"path":"a","size":1,"mtime":2,"sha256":"x"},]})",
      R"({"taken":1,"files":[],"dirs":[]} trailing)",
      R"({"taken":1,"files":[{"path":"a","size":1,"mtime":2,"sha256":"x"}])",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(Show(DecodeCopy(text)), Show(ThroughTree(text))) << text;
  }
}

TEST(DecodeCopyTest, RefusesDeepNesting) {
  std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_FALSE(DecodeCopy(deep));
}

}  // namespace
}  // namespace copies
