#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/hash.h"
#include "codec/zip.h"
#include "testing/jar_builder.h"
#include "testing/mrpack_builder.h"

namespace testkit {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Names(const codec::ZipReader& z) {
  std::vector<std::string> out;
  for (const auto& e : z.entries()) out.push_back(e.name);
  return out;
}

TEST(Builders, JarWithMetadataAndNestedJar) {
  std::string inner = JarBuilder().FabricModJson({{"id", "inner"}, {"version", "1"}}).Build();
  std::string jar = JarBuilder()
                        .Manifest("Implementation-Version: 2.0")
                        .Nested("inner.jar", inner)
                        .FabricModJson({{"id", "outer"}, {"version", "2"}})
                        .ModsToml("modLoader=\"javafml\"", /*neoforge=*/true)
                        .Build();
  auto z = codec::ZipReader::OpenMemory(jar);
  ASSERT_TRUE(z) << z.error().text();
  EXPECT_THAT(Names(*z), ElementsAre("fabric.mod.json", "META-INF/MANIFEST.MF",
                                     "META-INF/jars/inner.jar", "META-INF/neoforge.mods.toml"));
  auto meta = base::ParseJson(z->Read(0, 1 << 20).value_or(""));
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["id"], "outer");
  EXPECT_EQ((*meta)["jars"][0]["file"], "META-INF/jars/inner.jar");
  EXPECT_EQ(z->Read(2, 1 << 20).value_or(""), inner);
  EXPECT_EQ(z->Read(1, 1 << 20).value_or(""),
            "Manifest-Version: 1.0\r\nImplementation-Version: 2.0\r\n\r\n");
}

TEST(Builders, MrpackIndexAndOverrides) {
  MrpackBuilder b("1.0", "26.2", "0.17.2");
  b.AddFile("mods/a.jar", "aaa", {"https://x/a.jar"}, "required");
  b.Override("options.txt", "1");
  b.ClientOverride("options.txt", "2");
  auto z = codec::ZipReader::OpenMemory(b.Build());
  ASSERT_TRUE(z) << z.error().text();
  EXPECT_THAT(Names(*z), ElementsAre("modrinth.index.json", "overrides/options.txt",
                                     "client-overrides/options.txt"));
  auto index = base::ParseJson(z->Read(0, 1 << 20).value_or(""));
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)["dependencies"]["fabric-loader"], "0.17.2");
  const auto& f = (*index)["files"][0];
  EXPECT_EQ(f["hashes"]["sha512"], codec::Sha512Hex("aaa"));
  EXPECT_EQ(f["fileSize"], 3);
  EXPECT_EQ(f["env"]["client"], "required");
}

}  // namespace
}  // namespace testkit
