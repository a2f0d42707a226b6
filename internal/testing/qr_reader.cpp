#include "testing/qr_reader.h"

#include <algorithm>
#include <cmath>

#include "base/file.h"
#include "proc/proc.h"
#include "testing/temp_dir.h"

namespace testkit {

bool HaveQrReader() {
  auto out = proc::Run(base::Context::Background(), {"sh", "-c", "command -v zbarimg"});
  return out && out->ok();
}

base::Result<std::string> ReadQr(const codec::Image& image, gfx::Box pixels, int margin) {
  const int x0 = std::max(0, static_cast<int>(std::lround(pixels.x0)));
  const int y0 = std::max(0, static_cast<int>(std::lround(pixels.y0)));
  const int x1 = std::min(image.width, static_cast<int>(std::lround(pixels.x1)));
  const int y1 = std::min(image.height, static_cast<int>(std::lround(pixels.y1)));
  if (x1 <= x0 || y1 <= y0) return base::Fail(base::Errorf("qr: empty box"));
  codec::Image cut;
  cut.width = x1 - x0 + 2 * margin;
  cut.height = y1 - y0 + 2 * margin;
  cut.pixels.assign(static_cast<size_t>(cut.width) * cut.height, codec::Rgba{255, 255, 255, 255});
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      codec::Rgba p = image.at(x, y);
      p.a = 255;  // the frame is opaque; keep the reader off the alpha channel
      cut.at(x - x0 + margin, y - y0 + margin) = p;
    }
  }
  ASSIGN_OR_RETURN(std::string png, codec::EncodePng(cut));
  TempDir dir;
  const std::string path = dir.Join("code.png");
  RETURN_IF_ERROR(base::WriteFileStraight(path, png));
  ASSIGN_OR_RETURN(proc::Outcome out,
                   proc::Run(base::Context::Background(), {"zbarimg", "--raw", "-q", path}));
  if (!out.ok()) {
    return base::Fail(base::Errorf("zbarimg: exit %d: %s", out.exit_code, out.err.c_str()));
  }
  if (!out.out.empty() && out.out.back() == '\n') out.out.pop_back();
  return out.out;
}

}  // namespace testkit
