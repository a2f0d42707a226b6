#include "ui/signin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/golden.h"
#include "testing/qr_reader.h"
#include "testing/ui_harness.h"
#include "ui/look.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testkit::Drawn;

constexpr gfx::Colour kWhite{255, 255, 255, 255};
const std::string kURL = "https://www.microsoft.com/link?otc=K7QM2XWA";
const std::string kProblem = "Couldn't reach Microsoft. Check the internet, then try again.";

std::vector<Drawn> WhiteFills(const testkit::UiHarness& h) {
  std::vector<Drawn> out;
  for (const Drawn& f : h.fills(0)) {
    if (f.colour == kWhite) out.push_back(f);
  }
  return out;
}

// A harness on the sign-in screen; the worlds screen shows the right
// column's sign-in part on its panel.
std::unique_ptr<testkit::UiHarness> SignIn(int w = 1280, int hgt = 800) {
  auto h = testkit::UiHarness::New(w, hgt);
  UI& u = h->ui();
  u.screens[app::ScreenWorlds] = [&u](const d& dc) {
    dc.fill(dc.rect(800, 32, 440, 736), colour(panel), 20);
    SignInColumn(u, dc);
  };
  h->snap.Screen = app::ScreenSignIn;
  h->snap.LinkText = "microsoft.com/link";
  return h;
}

enum class State { Problem, Code, CodeNoURL, Waiting, ProblemAndCode };

void Put(app::Snapshot& s, State st) {
  s.Code = s.CodeURL = s.SignInProblem = "";
  if (st == State::Problem || st == State::ProblemAndCode) s.SignInProblem = kProblem;
  if (st == State::Code || st == State::CodeNoURL || st == State::ProblemAndCode) {
    s.Code = "K7QM2XWA";
    if (st != State::CodeNoURL) s.CodeURL = kURL;
  }
}

TEST(SignInScreen, Table) {
  for (State st :
       {State::Problem, State::Code, State::CodeNoURL, State::Waiting, State::ProblemAndCode}) {
    for (int bits = 0; bits < 8; ++bits) {
      const bool again = bits & 1, adding = bits & 2, preparing = bits & 4;
      SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(st) << " again " << again
                                      << " adding " << adding << " preparing " << preparing);
      auto h = SignIn();
      Put(h->snap, st);
      h->snap.Again = again;
      h->snap.Adding = adding;
      h->snap.Preparing = preparing;
      h->snap.PrepFraction = 0.4f;
      h->frame();
      h->frame();  // the first settles the focus and asks for a frame at once
      const bool problem = st == State::Problem || st == State::ProblemAndCode;
      const bool code = st == State::Code || st == State::CodeNoURL;
      const bool waiting = st == State::Waiting;
      Drawn t;

      ASSERT_TRUE(h->text(again ? "Sign in again" : "Sign in with Microsoft", &t));
      EXPECT_EQ(t.box.x0, 120);
      EXPECT_EQ(t.box.y0, 56);
      EXPECT_EQ(t.role, ink);
      ASSERT_TRUE(h->text(again ? "Microsoft asks you to sign in again every so often."
                                : "Use the account you play Minecraft with.",
                          &t));
      EXPECT_EQ(t.box.x0, 122);
      EXPECT_EQ(t.role, accent);
      EXPECT_EQ(h->fillsIn(gfx::Box{120, 180, 1160, 650}, panel).size(), 1u);

      // Back while adding.
      std::vector<std::string> ids = h->ids();
      EXPECT_EQ(std::count(ids.begin(), ids.end(), "back"), adding ? 1 : 0);
      EXPECT_EQ(h->text("Back"), adding);
      EXPECT_EQ(h->fillsIn(gfx::Box{1068, 40, 1160, 92}, tint).size(), adding ? 1u : 0u);

      // The white square, unless there is a problem.
      const std::vector<Drawn> white = WhiteFills(*h);
      if (problem) {
        EXPECT_TRUE(white.empty());
      } else {
        ASSERT_EQ(white.size(), 1u);
        EXPECT_EQ(white[0].box, (gfx::Box{150, 210, 560, 620}));
        EXPECT_FLOAT_EQ(white[0].radius, 16);
      }

      // The problem and Try again.
      EXPECT_EQ(std::count(ids.begin(), ids.end(), "retry"), problem ? 1 : 0);
      EXPECT_EQ(h->text(kProblem, &t), problem);
      if (problem) {
        EXPECT_EQ(t.role, warn);
        EXPECT_EQ(t.box.x0, 600);
        EXPECT_EQ(t.box.y0, 260);
        ASSERT_EQ(h->fillsIn(gfx::Box{600, 400, 800, 460}, green).size(), 1u);
        ASSERT_TRUE(h->text("Try again", &t));
        EXPECT_EQ(t.role, greenInk);
        EXPECT_NEAR((t.box.y0 + t.box.y1) / 2, 430, 1);
      }

      // The code.
      EXPECT_EQ(h->text("K7QM2XWA", &t), code);
      EXPECT_EQ(h->text("Scan this with your phone’s camera"), code);
      EXPECT_EQ(h->text("and sign in there."), code);
      EXPECT_EQ(h->text("Or go to microsoft.com/link on any phone or computer and type"), code);
      if (code) {
        EXPECT_EQ(t.role, green);
        EXPECT_EQ(t.box.x0, 598);
        EXPECT_EQ(t.box.y0, 456);
      }
      EXPECT_EQ(h->pictures().size(), st == State::Code ? 1u : 0u);

      // Waiting, and its redraw.
      EXPECT_EQ(h->text("Getting a code…", &t), waiting);
      EXPECT_EQ(h->text("One moment…"), waiting);
      if (waiting) {
        EXPECT_EQ(t.role, skyBottom);
        EXPECT_NEAR((t.box.y0 + t.box.y1) / 2, 415, 1);
        EXPECT_NEAR((t.box.x0 + t.box.x1) / 2, 355, 1);
        EXPECT_EQ(h->redraw(), h->clock().Now() + 300ms);
      } else if (preparing) {
        EXPECT_EQ(h->redraw(), h->clock().Now() + 500ms);  // the frame's own
      } else {
        EXPECT_FALSE(h->redraw());
      }

      // The preparation.
      EXPECT_EQ(h->text("Getting Minecraft ready… 40%", &t), preparing);
      const auto track = h->fillsIn(gfx::Box{122, 702, 1158, 710});
      if (preparing) {
        EXPECT_EQ(t.role, softInk);
        ASSERT_EQ(track.size(), 2u);
        EXPECT_EQ(track[0].role, tint);
        EXPECT_EQ(track[0].box, (gfx::Box{122, 702, 1158, 710}));
        EXPECT_EQ(track[1].role, green);
        EXPECT_EQ(track[1].box, (gfx::Box{122, 702, 122 + 414, 710}));  // 1036 x 0.4, cut
      } else {
        EXPECT_TRUE(track.empty());
      }
    }
  }
}

TEST(SignInScreen, PreparationPercentAndBar) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float f;
    int w, h;
    const char* text;
    int bar;  // filled pixels; 0 none
  } cases[] = {
      {0.0005f, 1280, 800, "Getting Minecraft ready… 0%", 0},      // 0.52 px
      {0.0005f, 2560, 1600, "Getting Minecraft ready… 0%", 1},     // 1.04 px
      {0.994f, 1280, 800, "Getting Minecraft ready… 99%", 1029},   // 1029.8
      {0.995f, 1280, 800, "Getting Minecraft ready… 100%", 1030},  // 1030.8
      {1, 1280, 800, "Getting Minecraft ready… 100%", 1036},
      {1.5f, 1280, 800, "Getting Minecraft ready… 100%", 1036},
      {-2, 1280, 800, "Getting Minecraft ready… 0%", 0},
      {nan, 1280, 800, "Getting Minecraft ready… 0%", 0},
      {inf, 1280, 800, "Getting Minecraft ready… 100%", 1036},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f << " at " << c.w);
    auto h = SignIn(c.w, c.h);
    h->snap.Code = "K7QM2XWA";
    h->snap.CodeURL = kURL;
    h->snap.Preparing = true;
    h->snap.PrepFraction = c.f;
    h->frame();
    EXPECT_TRUE(h->text(c.text));
    const auto track = h->fillsIn(gfx::Box{122, 702, 1158, 710});
    ASSERT_EQ(track.size(), c.bar ? 2u : 1u);
    EXPECT_EQ(track[0].role, tint);
    if (c.bar) {
      EXPECT_EQ(track[1].role, green);
      EXPECT_FLOAT_EQ((track[1].box.x1 - track[1].box.x0) * static_cast<float>(h->scale()),
                      static_cast<float>(c.bar));
    }
  }
}

TEST(SignInScreen, BackAndRings) {
  auto h = SignIn();
  h->snap.Adding = true;
  h->snap.SignInProblem = kProblem;
  h->frame();
  ASSERT_TRUE(h->click("back"));
  EXPECT_THAT(h->actions().Take(), ElementsAre("CancelAddAccount"));
  h->move(1100, 60);
  EXPECT_EQ(h->fillsIn(gfx::Box{1068, 40, 1160, 92}, tintStrong).size(), 1u);
  h->move(700, 430);
  EXPECT_EQ(h->fillsIn(gfx::Box{600, 400, 800, 460}, greenHover).size(), 1u);
  // In controller mode the focused one is ringed, radius 14.
  h->pad(PadStart);
  ASSERT_TRUE(h->padMode());
  for (const auto& [id, box] : {std::pair{"back", gfx::Box{1063, 35, 1165, 97}},
                                std::pair{"retry", gfx::Box{595, 395, 805, 465}}}) {
    h->ui().focus = id;
    h->ui().shown = true;
    h->frame();
    const auto rings = h->strokes(yellow);
    ASSERT_EQ(rings.size(), 1u) << id;
    EXPECT_EQ(rings[0].box, box) << id;
    EXPECT_FLOAT_EQ(rings[0].radius, 19);
  }
  h->pad(PadB);
  EXPECT_THAT(h->actions().Take(), ElementsAre("CancelAddAccount"));
}

TEST(SignInCard, Table) {
  for (State st :
       {State::Problem, State::Code, State::CodeNoURL, State::Waiting, State::ProblemAndCode}) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(st) << " again " << again);
      auto h = SignIn();
      h->snap.Screen = app::ScreenWorlds;
      Put(h->snap, st);
      h->snap.Again = again;
      h->snap.Preparing = true;  // the card shows no preparation
      h->snap.PrismNames = std::vector<std::string>{"OnlyOne"};
      h->frame();
      h->frame();
      const bool problem = st == State::Problem || st == State::ProblemAndCode;
      const bool code = st == State::Code || st == State::CodeNoURL;
      const bool waiting = st == State::Waiting;
      Drawn t;
      ASSERT_TRUE(h->text(again ? "Sign in again" : "Sign in with Microsoft", &t));
      EXPECT_EQ(t.box.x0, 840);
      EXPECT_EQ(t.box.y0, 64);
      EXPECT_TRUE(h->text(again ? "Microsoft asks you to sign in again every so often."
                                : "Sign in to play, and to get your worlds back on any "
                                  "computer. Your worlds are backed up either way.",
                          &t));
      EXPECT_EQ(t.role, accent);
      EXPECT_FALSE(h->text("Which Minecraft account is yours?"));  // one name: the card
      EXPECT_FALSE(h->text("Getting Minecraft ready… 0%"));

      const std::vector<Drawn> white = WhiteFills(*h);
      if (problem) {
        EXPECT_TRUE(white.empty());
        ASSERT_TRUE(h->text(kProblem, &t));
        EXPECT_EQ(t.box.y0, 220);
        EXPECT_EQ(h->fillsIn(gfx::Box{840, 360, 1040, 420}, green).size(), 1u);
        ASSERT_TRUE(h->text("Try again", &t));
        EXPECT_NEAR((t.box.y0 + t.box.y1) / 2, 390, 1);
        ASSERT_TRUE(h->click("retry"));
        EXPECT_THAT(h->actions().Take(), ElementsAre("RetrySignIn"));
      } else {
        ASSERT_EQ(white.size(), 1u);
        EXPECT_EQ(white[0].box, (gfx::Box{860, 200, 1180, 520}));
      }
      EXPECT_EQ(h->text("K7QM2XWA", &t), code);
      if (code) {
        EXPECT_EQ(t.box.x0, 838);
        EXPECT_EQ(t.box.y0, 608);
      }
      EXPECT_EQ(h->text("Scan with your phone’s camera, or go to microsoft.com/link and type"),
                code);
      EXPECT_EQ(h->pictures().size(), st == State::Code ? 1u : 0u);
      EXPECT_EQ(h->text("Getting a code…", &t), waiting);
      if (waiting) {
        EXPECT_NEAR((t.box.y0 + t.box.y1) / 2, 360, 1);
        EXPECT_EQ(h->redraw(), h->clock().Now() + 300ms);
      } else {
        EXPECT_EQ(h->redraw(), h->clock().Now() + 500ms);  // the preparation's
      }
    }
  }
}

TEST(AccountChooser, SixButtonsThenADifferentAccount) {
  for (size_t n : {2u, 6u, 7u}) {
    SCOPED_TRACE(n);
    auto h = SignIn();
    h->snap.Screen = app::ScreenWorlds;
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) names.push_back("Player" + std::to_string(i + 1));
    h->snap.PrismNames = names;
    h->frame();
    EXPECT_TRUE(h->text("Which Minecraft account is yours?"));
    EXPECT_FALSE(h->text("Sign in with Microsoft"));
    const size_t shown = std::min<size_t>(n, 6);
    std::vector<std::string> want;
    for (size_t i = 0; i < shown; ++i) want.push_back("prism:" + names[i]);
    want.push_back("notprism");
    EXPECT_EQ(h->ids(), want);
    for (size_t i = 0; i < shown; ++i) {
      const auto f = h->fillsIn(gfx::Box{840, 184 + 76.f * i, 1200, 244 + 76.f * i}, green);
      EXPECT_EQ(f.size(), 1u) << i;
    }
    const auto other = h->strokes(outline);
    ASSERT_EQ(other.size(), 1u);
    const float top = 184 + 76.f * shown + 8;
    EXPECT_EQ(other[0].box, (gfx::Box{840, top, 1200, top + 52}));
    if (n == 7) {
      EXPECT_EQ(top, 648);
      EXPECT_FALSE(h->text("Player7"));
    }
    ASSERT_TRUE(h->click("prism:Player2"));
    ASSERT_TRUE(h->click("notprism"));
    EXPECT_THAT(h->actions().Take(), ElementsAre("UsePrism Player2", "NotPrism"));
  }
}

TEST(SignIn, EndToEnd) {
  auto h = SignIn();
  // Waiting: looks again every 300 ms until the code comes.
  h->frame();
  EXPECT_TRUE(h->text("One moment…"));
  EXPECT_EQ(h->redraw(), h->clock().Now() + 300ms);
  h->clock().Advance(300ms);
  h->frame();
  EXPECT_EQ(h->redraw(), h->clock().Now() + 300ms);
  // The code.
  h->snap.Code = "K7QM2XWA";
  h->snap.CodeURL = kURL;
  h->frame();
  EXPECT_FALSE(h->redraw());
  EXPECT_TRUE(h->text("K7QM2XWA"));
  if (testkit::HaveQrReader()) {
    auto got = testkit::ReadQr(h->png(), gfx::Box{150, 210, 560, 620});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, kURL);
  }
  // A failure, and Try again by mouse and by controller.
  h->snap.Code = h->snap.CodeURL = "";
  h->snap.SignInProblem = kProblem;
  h->frame();
  EXPECT_FALSE(h->text("K7QM2XWA"));
  ASSERT_TRUE(h->click("retry"));
  EXPECT_THAT(h->actions().Take(), ElementsAre("RetrySignIn"));
  h->pad(PadA);  // controller mode, the default focus "retry", pressed
  EXPECT_EQ(h->focus(), "retry");
  EXPECT_THAT(h->actions().Take(), ElementsAre("RetrySignIn"));
  // A new sign-in waits again.
  h->snap.SignInProblem = "";
  h->frame();
  EXPECT_TRUE(h->text("Getting a code…"));
}

TEST(SignIn, Goldens) {
  for (auto [w, hgt] : {std::pair{1280, 800}, std::pair{2560, 1600}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(hgt);
    auto h = SignIn(w, hgt);
    h->snap.Code = "K7QM2XWA";
    h->snap.CodeURL = kURL;
    h->frame();
    EXPECT_TRUE(testkit::Golden(TESTDATA, "signin-code-" + size, h->png()));

    h->snap.Code = h->snap.CodeURL = "";
    h->snap.SignInProblem =
        "That Microsoft account doesn't have Minecraft. Sign in with the one you play Minecraft "
        "with.";
    h->snap.Adding = true;
    h->snap.Preparing = true;
    h->snap.PrepFraction = 0.37f;
    h->frame();
    EXPECT_TRUE(testkit::Golden(TESTDATA, "signin-problem-" + size, h->png()));

    h->snap = app::Snapshot{};
    h->snap.Screen = app::ScreenWorlds;
    h->snap.PrismNames =
        std::vector<std::string>{"Alex", "Sam", "Robin", "Kim", "Jo", "Mika", "Lu"};
    h->frame();
    EXPECT_TRUE(testkit::Golden(TESTDATA, "chooser-" + size, h->png()));
  }
}

}  // namespace
}  // namespace ui
