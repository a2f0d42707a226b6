#include "assets/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "assets/icns.h"
#include "codec/png.h"

namespace {

TEST(IconICNS, HoldsEachSizeAsAPngOfThatSize) {
  auto entries = assets::ReadICNS(assets::IconICNS());
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  ASSERT_EQ(entries->size(), std::size(assets::kIconSizes));
  for (size_t i = 0; i < entries->size(); ++i) {
    const assets::IconSize want = assets::kIconSizes[i];
    const assets::IconEntry& e = (*entries)[i];
    EXPECT_EQ(e.type, want.type);
    auto img = codec::DecodePng(e.data);
    ASSERT_TRUE(img.has_value()) << e.type << ": " << img.error().text();
    EXPECT_EQ(img->width, want.pixels) << e.type;
    EXPECT_EQ(img->height, want.pixels) << e.type;
    // Drawn, not blank: a clear margin round an opaque body.
    EXPECT_EQ(img->at(0, 0).a, 0) << e.type;
    EXPECT_EQ(img->at(want.pixels / 2, want.pixels / 4).a, 255) << e.type;
  }
}

TEST(ICNS, PacksBigEndianLengthsThatCountTheirHeaders) {
  const std::string file = assets::PackICNS({{"icp4", "abc"}, {"ic10", ""}});
  EXPECT_EQ(file, std::string("icns\0\0\0\x1b", 8) +
                      std::string("icp4\0\0\0\x0b"
                                  "abc",
                                  11) +
                      std::string("ic10\0\0\0\x08", 8));
  auto back = assets::ReadICNS(file);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].type, "icp4");
  EXPECT_EQ((*back)[0].data, "abc");
  EXPECT_EQ((*back)[1].type, "ic10");
  EXPECT_EQ((*back)[1].data, "");
}

TEST(ICNS, RefusesWhatIsNotOneWholeFile) {
  const std::string good = assets::PackICNS({{"icp4", "abc"}});
  std::string longer_entry = good;
  longer_entry[15] = 12;  // past the end
  std::string short_entry = good;
  short_entry[15] = 7;  // shorter than its own header
  const struct {
    const char* why;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"other magic", "icnz" + good.substr(4)},
      {"total too long", good.substr(0, 7) + "\x20" + good.substr(8)},
      {"cut", good.substr(0, good.size() - 1)},
      {"entry past the end", longer_entry},
      {"entry shorter than its header", short_entry},
      {"a cut entry header", assets::PackICNS({}) + "icp4"},
  };
  for (const auto& c : cases) {
    std::string file = c.file;
    if (std::string(c.why) == "a cut entry header") file[7] = 12;
    EXPECT_FALSE(assets::ReadICNS(file).has_value()) << c.why;
  }
}

}  // namespace
