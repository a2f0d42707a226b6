// skerrow_fakes: the program as tests run it, on loopback alone. The outside
// services that no variable names (Modrinth and the loaders, sign-in, the
// maker's update host, the game's profiles) are served in-process
// (testkit::HubFakes) and its hub runs the fake driver; the world store,
// update server and report service come from the environment as for the
// program itself. Built for tests only; never shipped.
//
// VELTRIN_FRAME_PNG=PATH also writes each presented frame, painted without a
// window at the window's size in pixels, as a PNG: to PATH, replaced whole
// at every frame (so it always holds the latest one), or, when PATH holds
// one "%d" (or "%04d" and the like), to a file of its own per frame,
// numbered from 1. Missing folders of PATH are made.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/file.h"
#include "entry.h"
#include "gfx/canvas.h"
#include "testing/hub_fakes.h"
#include "window/window.h"

namespace {

// The PATH of VELTRIN_FRAME_PNG with its frame number, if it has a place
// for one: a single "%d", "%Nd" or "%0Nd" and no other "%".
std::optional<std::string> Numbered(const std::string& pattern, int n) {
  const size_t at = pattern.find('%');
  if (at == std::string::npos) return std::nullopt;
  size_t end = at + 1;
  while (end < pattern.size() && end - at <= 3 &&
         std::isdigit(static_cast<unsigned char>(pattern[end])))
    ++end;
  if (end >= pattern.size() || pattern[end] != 'd' || pattern.find('%', end) != std::string::npos)
    return std::nullopt;
  const std::string spec = pattern.substr(at, end + 1 - at);
  char num[32];
  std::snprintf(num, sizeof num, spec.c_str(), n);
  return pattern.substr(0, at) + num + pattern.substr(end + 1);
}

// The window as it is, with every frame it presents also painted on a
// canvas of the frame's size and written out.
class FrameWriter : public window::Window {
 public:
  FrameWriter(std::unique_ptr<window::Window> inner, const gfx::Shaper* shaper, std::string path)
      : inner_(std::move(inner)), shaper_(shaper), path_(std::move(path)) {}

  void SetOptions(const window::Options& o) override { inner_->SetOptions(o); }
  window::Event Next() override {
    window::Event e = inner_->Next();
    if (e.kind == window::Event::Frame) {
      width_ = e.width;
      height_ = e.height;
    }
    return e;
  }
  void Draw(const gfx::OpList& ops, std::optional<base::Time> redraw) override {
    inner_->Draw(ops, redraw);
    if (!canvas_ || canvas_->width() != width_ || canvas_->height() != height_)
      canvas_ = std::make_unique<gfx::Canvas>(width_, height_, shaper_);
    canvas_->Paint(ops);
    auto png = canvas_->Png();
    const std::string path = Numbered(path_, ++frames_).value_or(path_);
    base::Error err = png ? base::MakeDirs(base::DirName(path)) : png.error();
    if (err.ok()) err = base::WriteFileAtomic(path, *png);
    if (!err.ok() && !failed_) {
      failed_ = true;  // said once: the window goes on
      std::fprintf(stderr, "skerrow_fakes: VELTRIN_FRAME_PNG: %s\n", err.text().c_str());
    }
  }
  std::shared_ptr<window::Door> door() override { return inner_->door(); }
  void Apply(const gfx::FrameResult& r) override { inner_->Apply(r); }

 private:
  std::unique_ptr<window::Window> inner_;
  const gfx::Shaper* shaper_;
  std::string path_;
  std::unique_ptr<gfx::Canvas> canvas_;
  int width_ = 1, height_ = 1, frames_ = 0;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("VELTRIN_FRAME_PNG"); path && *path) {
    window::SetOpenHook(
        [path = std::string(path)](std::unique_ptr<window::Window> w, const gfx::Shaper* shaper) {
          return std::unique_ptr<window::Window>(new FrameWriter(std::move(w), shaper, path));
        });
  }
  testkit::HubFakes fakes;
  auto setup = [&](app::App& hub) {
    base::Error err = fakes.Start();
    if (err.ok()) err = fakes.Apply(hub);
    if (!err.ok()) {
      std::fprintf(stderr, "skerrow_fakes: %s\n", err.text().c_str());
      std::exit(1);
    }
  };
  return skerrow::Main(argc, argv, setup);
}
