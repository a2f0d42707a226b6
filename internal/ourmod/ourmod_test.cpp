#include "ourmod/ourmod.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "ourmod/fabricjar.h"
#include "ourmod/neoforgejar.h"

namespace ourmod {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Every entry of an archive in memory, by name, in archive order.
struct Archive {
  std::vector<std::string> names;
  std::map<std::string, std::string> data;
};

Archive Read(std::string_view bytes) {
  Archive a;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  EXPECT_NE(src, nullptr);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr) << zip_error_strerror(&err);
  if (z == nullptr) return a;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string body(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_EQ(zip_fread(f, body.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    a.names.push_back(st.name);
    a.data[st.name] = body;
  }
  zip_close(z);
  return a;
}

std::string Source(const std::string& rel) {
  auto data = base::ReadFile(std::string(VELTRIN_MOD_SOURCE) + "/" + rel);
  EXPECT_TRUE(data.has_value()) << rel;
  return data.value_or("");
}

TEST(OurMod, ArchivesCarryTheCoreAndEachBuildsMetadata) {
  struct Case {
    std::string_view jar;
    std::vector<std::string> meta;
    std::string build;
  };
  for (const Case& c : {
           Case{NeoForgeJar(), {"META-INF/neoforge.mods.toml", "quillet.mixins.json"}, "neoforge"},
           Case{FabricJar(), {"fabric.mod.json", "quillet.client.mixins.json"}, "fabric"},
       }) {
    ASSERT_GT(c.jar.size(), 1000u) << c.build;
    Archive a = Read(c.jar);
    for (const std::string& m : c.meta) {
      EXPECT_EQ(a.data[m], Source("resources/" + c.build + "/" + m)) << m;
    }
    EXPECT_EQ(a.data["LICENSE_quillet"], Source("resources/common/LICENSE_quillet"));
    EXPECT_THAT(a.data["LICENSE_quillet"], HasSubstr("CC0 1.0 Universal"));
    EXPECT_THAT(a.data["META-INF/MANIFEST.MF"], HasSubstr("Veltrin-Placeholder: " + c.build));

    const std::string& icon = a.data["assets/quillet/icon.png"];
    ASSERT_GT(icon.size(), 24u);
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));  // 128 by 128

    EXPECT_THAT(a.names, Contains("dovrel/mod/DovrelModClient.class"));
    EXPECT_THAT(a.names, Contains("dovrel/mod/NewWorldMaker.class"));
    int classes = 0;
    for (const auto& [name, body] : a.data) {
      EXPECT_FALSE(name.ends_with("Test.class")) << name;  // tests stay out
      if (!name.ends_with(".class")) continue;
      classes++;
      ASSERT_GE(body.size(), 8u);
      EXPECT_EQ(body.substr(0, 4), "\xca\xfe\xba\xbe") << name;
      EXPECT_EQ(static_cast<unsigned char>(body[6]) << 8 | static_cast<unsigned char>(body[7]), 61)
          << name;  // Java 17
    }
    EXPECT_GE(classes, 3);
  }
  EXPECT_NE(NeoForgeJar(), FabricJar());
  EXPECT_TRUE(Placeholders());
}

}  // namespace
}  // namespace ourmod
