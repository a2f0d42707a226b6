#include "titlebar/titlebar.h"

namespace titlebar {

namespace {

class LinuxBar : public Bar {
 public:
  void veltrinBar(void*, double, double, double) override {}
};

}  // namespace

std::unique_ptr<Bar> Native() { return std::make_unique<LinuxBar>(); }

void Match(const window::Event& e, gfx::Colour c, Bar& bar) {
  if (e.kind != window::Event::View || e.view == nullptr) return;
  bar.veltrinBar(e.view, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

}  // namespace titlebar
