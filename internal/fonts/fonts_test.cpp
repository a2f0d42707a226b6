#include "fonts/fonts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace fonts {
namespace {

TEST(Collection, HoldsTheFourWeightsInOrder) {
  const std::vector<Face>& faces = Collection();
  ASSERT_EQ(faces.size(), 4u);
  const int weights[] = {600, 700, 800, 900};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(faces[i].typeface, "Nunito");
    EXPECT_EQ(faces[i].weight, weights[i]);
    EXPECT_EQ(faces[i].index, 0);
  }
  EXPECT_THAT(std::string(LicenceText()), testing::HasSubstr("SIL OPEN FONT LICENSE"));
  EXPECT_FALSE(Fallback().empty());
}

TEST(Builder, EightThreadsShareOneBuild) {
  Builder b(Files());
  std::vector<std::thread> threads;
  std::vector<size_t> sizes(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { sizes[i] = b.Get().size(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(b.builds(), 1);
  for (size_t n : sizes) EXPECT_EQ(n, 4u);
}

TEST(BuilderDeathTest, ABrokenFileEndsTheProgramNamingIt) {
  std::vector<File> files = Files();
  static const std::string broken(700, 'x');
  files[1].data = broken;
  EXPECT_EXIT(
      {
        Builder b(files);
        b.Get();
      },
      testing::ExitedWithCode(1), "fonts: Nunito-700.ttf: ");
}

TEST(Parse, StopsAtTheFirstBadFile) {
  std::vector<File> files = Files();
  files[2].data = "";
  auto faces = Parse(files);
  ASSERT_FALSE(faces.has_value());
  EXPECT_EQ(faces.error().text(), "fonts: Nunito-800.ttf: no data");
}

}  // namespace
}  // namespace fonts
