#include "titlebar/titlebar.h"

#include <gtest/gtest.h>

#include <vector>

namespace titlebar {
namespace {

struct Recorder : Bar {
  struct Call {
    void* view;
    double r, g, b;
  };
  std::vector<Call> calls;
  void veltrinBar(void* view, double r, double g, double b) override {
    calls.push_back({view, r, g, b});
  }
};

TEST(Match, TintsOnlyViewEventsWithAView) {
  Recorder bar;
  int native = 0;
  window::Event view;
  view.kind = window::Event::View;
  view.view = &native;
  window::Event empty = view;
  empty.view = nullptr;
  window::Event frame;
  frame.kind = window::Event::Frame;
  frame.view = &native;
  const gfx::Colour sky{0x2d, 0x9f, 0xe0, 7};
  Match(frame, sky, bar);
  Match(empty, sky, bar);
  Match(view, sky, bar);
  ASSERT_EQ(bar.calls.size(), 1u);
  EXPECT_EQ(bar.calls[0].view, &native);
  EXPECT_DOUBLE_EQ(bar.calls[0].r, 0x2d / 255.0);
  EXPECT_DOUBLE_EQ(bar.calls[0].g, 0x9f / 255.0);
  EXPECT_DOUBLE_EQ(bar.calls[0].b, 0xe0 / 255.0);
  Native()->veltrinBar(&native, 1, 1, 1);  // the Linux bar does nothing
}

}  // namespace
}  // namespace titlebar
