#include "ui/qr.h"

#include <gtest/gtest.h>

#include <qrcodegen.hpp>
#include <string>

#include "gfx/canvas.h"
#include "testing/qr_reader.h"
#include "testing/ui_harness.h"
#include "ui/signin.h"

namespace ui {
namespace {

constexpr codec::Rgba kDark{0x10, 0x21, 0x0f, 255};
constexpr codec::Rgba kLight{0xff, 0xff, 0xff, 255};

// A sign-in address of exactly n characters, code in it.
std::string Address(size_t n) {
  std::string s = "https://www.microsoft.com/link?otc=K7QM2XWA&pad=";
  while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
  s.resize(n);
  return s;
}

// The level a code's format information names (L 1, M 0, Q 3, H 2), read
// from the copy beside the top-left finder and unmasked.
int Level(const QrCode& c) {
  int bits = 0;
  for (int i = 0; i <= 5; ++i) bits |= c.at(8, i) << i;
  bits |= c.at(8, 7) << 6 | c.at(8, 8) << 7 | c.at(7, 8) << 8;
  for (int i = 9; i < 15; ++i) bits |= c.at(14 - i, 8) << i;
  return ((bits ^ 0x5412) >> 13) & 3;
}

TEST(Qr, LevelReaderKnowsTheLevels) {
  using qrcodegen::QrCode;
  const struct {
    QrCode::Ecc ecc;
    int level;
  } levels[] = {{QrCode::Ecc::LOW, 1},
                {QrCode::Ecc::MEDIUM, 0},
                {QrCode::Ecc::QUARTILE, 3},
                {QrCode::Ecc::HIGH, 2}};
  for (const auto& l : levels) {
    const QrCode lib = QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments("level"), l.ecc, 1,
                                              40, -1, false);
    ui::QrCode c;
    c.size = lib.getSize();
    for (int y = 0; y < c.size; ++y) {
      for (int x = 0; x < c.size; ++x) c.dark.push_back(lib.getModule(x, y));
    }
    EXPECT_EQ(Level(c), l.level);
  }
}

TEST(Qr, SmallestVersionAtLevelM) {
  // Byte capacities at level M: version 1 holds 14, 2 26, 3 42, 4 62, 13
  // 331, 40 2331. 62 -> 4 rules out Q and H (they need 5); 63 -> 5 rules
  // out L (it holds 78 in 4).
  const struct {
    size_t bytes;
    int version;
  } cases[] = {{0, 1},  {1, 1},  {14, 1},   {15, 2},   {26, 2},   {27, 3},   {44, 4},
               {62, 4}, {63, 5}, {300, 13}, {331, 13}, {332, 14}, {2331, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto code = EncodeQr(Address(c.bytes));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->version, c.version);
    EXPECT_EQ(code->size, 17 + 4 * c.version);
    EXPECT_EQ(Level(*code), 0);  // M
    ASSERT_EQ(code->dark.size(), static_cast<size_t>(code->size * code->size));
  }
  auto big = EncodeQr(Address(kQrMaxBytes + 1));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("2332 bytes"), std::string::npos) << big.error().text();
  EXPECT_FALSE(EncodeQr(std::string(2400, 'x')));
}

TEST(Qr, EveryByteIsEncodedNulsToo) {
  // Ten bytes fit version 1; cut at the NUL they would still. All 21 do not.
  const std::string text = std::string("abcdefghij") + '\0' + "klmnopqrst";
  auto code = EncodeQr(text);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->version, 2);
  auto cut = EncodeQr("abcdefghij");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->version, 1);
}

TEST(Qr, ImageIsOnePixelAModuleInTwoColours) {
  auto code = EncodeQr(Address(44));
  ASSERT_TRUE(code);
  const codec::Image img = QrImage(*code);
  ASSERT_EQ(img.width, code->size);
  ASSERT_EQ(img.height, code->size);
  int dark = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      ASSERT_EQ(img.at(x, y), code->at(x, y) ? kDark : kLight) << x << "," << y;
      dark += code->at(x, y);
    }
  }
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, img.width * img.height);
  // No quiet zone: the finder pattern starts at the corner.
  EXPECT_EQ(img.at(0, 0), kDark);
  EXPECT_EQ(img.at(img.width - 1, 0), kDark);
}

// The sign-in screen and the card, with an encoder that counts its calls.
struct Counted {
  std::unique_ptr<testkit::UiHarness> h;
  int encodings = 0;
  explicit Counted(int w = 1280, int hgt = 800) : h(testkit::UiHarness::New(w, hgt)) {
    UI& u = h->ui();
    u.qrEncode = [this](std::string_view text) {
      ++encodings;
      return EncodeQr(text);
    };
    u.screens[app::ScreenWorlds] = [&u](const d& dc) { SignInCard(u, dc); };
    h->snap.Code = "K7QM2XWA";
    h->snap.LinkText = "microsoft.com/link";
  }
};

TEST(Qr, EncodedOncePerAddressAndKeptOnFailure) {
  Counted c;
  testkit::UiHarness& h = *c.h;
  UI& u = h.ui();
  h.snap.Screen = app::ScreenSignIn;
  h.snap.CodeURL = Address(44);
  h.frame();
  h.frame();
  EXPECT_EQ(c.encodings, 1);
  ASSERT_EQ(h.pictures().size(), 1u);
  const auto bitmap = h.pictures()[0].bitmap;
  // The card shows the same address: the same image, no new encoding.
  h.snap.Screen = app::ScreenWorlds;
  h.frame();
  EXPECT_EQ(c.encodings, 1);
  ASSERT_EQ(h.pictures().size(), 1u);
  EXPECT_EQ(h.pictures()[0].bitmap, bitmap);
  // A new address: one more.
  h.snap.CodeURL = Address(300);
  h.frame();
  h.frame();
  EXPECT_EQ(c.encodings, 2);
  ASSERT_EQ(h.pictures().size(), 1u);
  const auto second = h.pictures()[0].bitmap;
  EXPECT_NE(second, bitmap);
  // Too long for any code: nothing drawn, the cache as it was, the code and
  // the sentence still there.
  h.snap.CodeURL = std::string(2400, 'x');
  h.frame();
  EXPECT_TRUE(h.pictures().empty());
  EXPECT_EQ(u.qrFor, Address(300));
  EXPECT_EQ(u.qr.bitmap, second);
  EXPECT_TRUE(h.text("K7QM2XWA"));
  EXPECT_TRUE(h.text("Scan with your phone’s camera, or go to microsoft.com/link and type"));
  h.snap.Screen = app::ScreenSignIn;
  h.frame();
  EXPECT_TRUE(h.pictures().empty());
  EXPECT_TRUE(h.text("K7QM2XWA"));
  // Going back to the cached address needs no encoding.
  const int before = c.encodings;
  h.snap.CodeURL = Address(300);
  h.frame();
  EXPECT_EQ(c.encodings, before);
  ASSERT_EQ(h.pictures().size(), 1u);
  EXPECT_EQ(h.pictures()[0].bitmap, second);
}

TEST(Qr, DrawnNearestFillingTheSquare) {
  for (auto [w, hgt] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    Counted c(w, hgt);
    testkit::UiHarness& h = *c.h;
    h.snap.Screen = app::ScreenSignIn;
    h.snap.CodeURL = Address(44);
    h.frame();
    ASSERT_EQ(h.pictures().size(), 1u);
    const testkit::Pictured p = h.pictures()[0];
    EXPECT_EQ(p.sampling, gfx::Sampling::Nearest);
    ASSERT_EQ(p.bitmap->width, 33);  // version 4
    EXPECT_EQ(p.box, (gfx::Box{170, 230, 540, 600}));
    for (uint32_t px : p.bitmap->pixels) {
      ASSERT_TRUE(px == 0xff10210fu || px == 0xffffffffu) << std::hex << px;
    }
    h.snap.Screen = app::ScreenWorlds;
    h.frame();
    ASSERT_EQ(h.pictures().size(), 1u);
    EXPECT_EQ(h.pictures()[0].box, (gfx::Box{878, 218, 1162, 502}));
  }
}

TEST(Qr, ReadBackFromTheFrame) {
  if (!testkit::HaveQrReader()) GTEST_SKIP() << "no zbarimg (package zbar-tools)";
  for (auto [w, hgt] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    for (size_t n : {44u, 300u}) {
      SCOPED_TRACE(testing::Message() << w << "x" << hgt << ", " << n << " characters");
      Counted c(w, hgt);
      testkit::UiHarness& h = *c.h;
      const double s = h.scale();
      h.snap.CodeURL = Address(n);
      // The screen's square, then the card's.
      h.snap.Screen = app::ScreenSignIn;
      h.frame();
      auto got = testkit::ReadQr(
          h.png(), gfx::Box{static_cast<float>(150 * s), static_cast<float>(210 * s),
                            static_cast<float>(560 * s), static_cast<float>(620 * s)});
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, Address(n));
      h.snap.Screen = app::ScreenWorlds;
      h.frame();
      got = testkit::ReadQr(h.png(),
                            gfx::Box{static_cast<float>(860 * s), static_cast<float>(200 * s),
                                     static_cast<float>(1180 * s), static_cast<float>(520 * s)});
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, Address(n));
    }
  }
}

}  // namespace
}  // namespace ui
