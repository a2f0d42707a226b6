#include "testing/golden.h"

#include <cstdlib>
#include <filesystem>

#include "base/file.h"

namespace testkit {

namespace {

constexpr int kChannelSlack = 2;
constexpr double kPixelShare = 0.001;

}  // namespace

::testing::AssertionResult Golden(const std::string& testdata, const std::string& name,
                                  const codec::Image& image) {
  const std::string path = testdata + "/" + name + ".png";
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    auto png = codec::EncodePng(image);
    if (!png) return ::testing::AssertionFailure() << png.error().text();
    std::filesystem::create_directories(testdata);
    base::Error err = base::WriteFileAtomic(path, *png);
    if (!err.ok()) return ::testing::AssertionFailure() << err.text();
    return ::testing::AssertionSuccess() << "rewrote " << path;
  }
  auto bytes = base::ReadFile(path);
  if (!bytes) {
    return ::testing::AssertionFailure()
           << bytes.error().text() << " (run with UPDATE_GOLDEN=1 to make it)";
  }
  auto want = codec::DecodePng(*bytes);
  if (!want) return ::testing::AssertionFailure() << path << ": " << want.error().text();

  auto leave = [&](const codec::Image* diff) {
    std::filesystem::create_directories("golden-out");
    if (auto png = codec::EncodePng(image)) {
      IGNORE_ERROR(base::WriteFileAtomic("golden-out/" + name + ".png", *png));
    }
    if (diff) {
      if (auto png = codec::EncodePng(*diff)) {
        IGNORE_ERROR(base::WriteFileAtomic("golden-out/" + name + "-diff.png", *png));
      }
    }
  };
  codec::Image diff;
  ::testing::AssertionResult near = NearImage(*want, image, &diff);
  if (!near) {
    leave(diff.pixels.empty() ? nullptr : &diff);
    return ::testing::AssertionFailure()
           << name << ": " << near.message()
           << (diff.pixels.empty() ? "" : "; see golden-out/" + name + "-diff.png");
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult NearImage(const codec::Image& want, const codec::Image& image,
                                     codec::Image* diff) {
  if (want.width != image.width || want.height != image.height) {
    return ::testing::AssertionFailure()
           << image.width << "x" << image.height << ", want " << want.width << "x" << want.height;
  }
  if (diff) *diff = image;
  size_t off = 0;
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const codec::Rgba a = image.pixels[i], b = want.pixels[i];
    const bool near = std::abs(a.r - b.r) <= kChannelSlack &&
                      std::abs(a.g - b.g) <= kChannelSlack &&
                      std::abs(a.b - b.b) <= kChannelSlack && std::abs(a.a - b.a) <= kChannelSlack;
    if (!near) ++off;
    if (diff) diff->pixels[i] = near ? codec::Rgba{a.r, a.g, a.b, 60} : codec::Rgba{255, 0, 0, 255};
  }
  if (static_cast<double>(off) > kPixelShare * static_cast<double>(image.pixels.size())) {
    return ::testing::AssertionFailure()
           << off << " of " << image.pixels.size() << " pixels differ";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testkit
