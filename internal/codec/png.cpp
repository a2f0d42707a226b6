#include "codec/png.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace codec {

namespace {

constexpr int64_t kMaxPixels = 4096 * 4096;  // far above any icon, face or screen

}  // namespace

base::Result<PngSize> ReadPngSize(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return base::Fail(base::Errorf("png: %s", image.message));
  }
  PngSize size{static_cast<int>(std::min<png_uint_32>(image.width, INT32_MAX)),
               static_cast<int>(std::min<png_uint_32>(image.height, INT32_MAX))};
  png_image_free(&image);
  return size;
}

base::Result<Image> DecodePng(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return base::Fail(base::Errorf("png: %s", image.message));
  }
  if (image.width == 0 || image.height == 0 ||
      static_cast<int64_t>(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return base::Fail(base::Error::New("png: image too large"));
  }
  image.format = PNG_FORMAT_RGBA;
  Image out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.pixels.resize(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    base::Error err = base::Errorf("png: %s", image.message);
    png_image_free(&image);
    return base::Fail(err);
  }
  return out;
}

base::Result<std::string> EncodePng(const Image& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.pixels.size() != static_cast<size_t>(img.width) * img.height) {
    return base::Fail(base::Error::New("png: bad image size"));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = PNG_FORMAT_RGBA;
  // One pass into a buffer of the largest size the image can take: asking
  // for the exact size first would compress it all twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.data(), 0, nullptr)) {
    return base::Fail(base::Errorf("png: %s", image.message));
  }
  out.resize(size);
  return out;
}

}  // namespace codec
