#include "ui/qr.h"

#include <exception>
#include <qrcodegen.hpp>

namespace ui {

namespace {

constexpr codec::Rgba kDark{0x10, 0x21, 0x0f, 255};
constexpr codec::Rgba kLight{0xff, 0xff, 0xff, 255};

}  // namespace

base::Result<QrCode> EncodeQr(std::string_view text) {
  namespace qr = qrcodegen;
  // One byte segment of the whole text: the library's text helpers would
  // stop at a NUL (they take a C string) or raise the level.
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  try {
    const qr::QrCode code =
        qr::QrCode::encodeSegments({qr::QrSegment::makeBytes(bytes)}, qr::QrCode::Ecc::MEDIUM,
                                   qr::QrCode::MIN_VERSION, qr::QrCode::MAX_VERSION, -1, false);
    QrCode out;
    out.version = code.getVersion();
    out.size = code.getSize();
    out.dark.resize(static_cast<size_t>(out.size) * out.size);
    for (int y = 0; y < out.size; ++y) {
      for (int x = 0; x < out.size; ++x) {
        out.dark[static_cast<size_t>(y) * out.size + x] = code.getModule(x, y) ? 1 : 0;
      }
    }
    return out;
  } catch (const qr::data_too_long&) {
    return base::Fail(
        base::Errorf("qr: %zu bytes do not fit in a code (at most %zu)", text.size(), kQrMaxBytes));
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("qr: %s", e.what()));
  }
}

codec::Image QrImage(const QrCode& code) {
  codec::Image img;
  img.width = img.height = code.size;
  img.pixels.resize(code.dark.size());
  for (size_t i = 0; i < code.dark.size(); ++i) img.pixels[i] = code.dark[i] ? kDark : kLight;
  return img;
}

}  // namespace ui
