#include "tray/tray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <vector>

#include "base/context.h"
#include "tray/icon.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// Records what the item asks of the menu bar and lets the test click.
class Recorder : public Backend {
 public:
  void Run(std::function<void()> ready, std::function<void()> exit) override {
    ready();
    {
      std::unique_lock lock(mu_);
      is_ready_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return quit_; });
    }
    exit();
  }
  void Quit() override {
    std::lock_guard lock(mu_);
    ++quits_;
    quit_ = true;
    cv_.notify_all();
  }
  void Accessory() override { Log("accessory"); }
  void SetTemplateIcon(const std::string& png) override {
    std::lock_guard lock(mu_);
    icons_.push_back(png);
    calls_.push_back(png == Icon() ? "icon plain" : "icon other");
    cv_.notify_all();
  }
  void SetTooltip(const std::string& text) override { Log("tooltip " + text); }
  Entry AddEntry(const std::string& title, std::function<void()> clicked) override {
    std::lock_guard lock(mu_);
    calls_.push_back("entry " + title);
    titles_.push_back(title);
    clicks_.push_back(std::move(clicked));
    return static_cast<Entry>(titles_.size() - 1);
  }
  void Disable(Entry e) override { Log("disable " + std::to_string(e)); }
  void SetTitle(Entry e, const std::string& title) override {
    std::lock_guard lock(mu_);
    titles_[e] = title;
    cv_.notify_all();
  }
  void AddSeparator() override { Log("separator"); }

  // Clicks the entry with this title, as the loop would.
  void Click(const std::string& title) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      for (size_t i = 0; i < titles_.size(); ++i) {
        if (clicks_[i] && titles_[i] == title) fn = clicks_[i];
      }
    }
    ASSERT_TRUE(fn) << title;
    fn();
  }

  bool WaitReady() {
    return WaitFor([&] { return is_ready_; });
  }
  bool WaitTitle(const std::string& title) {
    return WaitFor([&] { return !titles_.empty() && titles_[0] == title; });
  }
  bool WaitIcons(size_t n) {
    return WaitFor([&] { return icons_.size() >= n; });
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> icons() {
    std::lock_guard lock(mu_);
    return icons_;
  }
  int quits() {
    std::lock_guard lock(mu_);
    return quits_;
  }

 private:
  void Log(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, pred);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool is_ready_ = false;
  bool quit_ = false;
  int quits_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::string> icons_;
  std::vector<std::string> titles_;
  std::vector<std::function<void()>> clicks_;
};

// A scripted status source: each call gives the next line (the last one
// repeats).
struct Script {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> lines;
  size_t next = 0;
  std::pair<std::string, bool> operator()() {
    std::lock_guard lock(mu);
    auto line = lines[std::min(next, lines.size() - 1)];
    ++next;
    return line;
  }
};

struct Harness {
  Recorder backend;
  Item item{backend};
  Script script;
  std::atomic<int> opens{0}, quits{0};
  std::shared_ptr<Pulse> changed = std::make_shared<Pulse>();
  Menu menu;
  base::Task loop;

  explicit Harness(std::vector<std::pair<std::string, bool>> lines) {
    script.lines = std::move(lines);
    menu.Status = [this] { return script(); };
    menu.Open = [this] { ++opens; };
    menu.Quit = [this] { ++quits; };
    menu.Changed = changed;
  }
  void Start() {
    loop = base::Task([this] { item.Run(menu); });
    ASSERT_TRUE(backend.WaitReady());
  }
  ~Harness() {
    item.Stop();
    loop.Join();
  }
};

TEST(Tray, BuildsTheMenuInOrderAndShowsAFirstProblemAtOnce) {
  Harness h({{"Island: Couldn't copy this world just now. Veltrin will try again.", true}});
  h.Start();
  ASSERT_TRUE(h.backend.WaitIcons(2));
  EXPECT_EQ(h.backend.calls(),
            (std::vector<std::string>{"accessory", "icon plain", "tooltip Veltrin", "entry ",
                                      "disable 0", "separator", "entry Open Veltrin",
                                      "entry Quit Veltrin", "icon other"}));
  EXPECT_EQ(h.backend.icons()[1], withDot(Icon(), kDotColour));
  EXPECT_TRUE(
      h.backend.WaitTitle("Island: Couldn't copy this world just now. Veltrin will try again."));
}

TEST(Tray, RebuildsTheIconOnlyWhenTheProblemFlagFlips) {
  Harness h({{"All 2 worlds are backed up", false},
             {"A: problem", true},
             {"B: problem", true},
             {"Island is backed up", false}});
  h.Start();
  ASSERT_TRUE(h.backend.WaitTitle("All 2 worlds are backed up"));
  for (const char* title : {"A: problem", "B: problem", "Island is backed up"}) {
    h.changed->Notify();
    ASSERT_TRUE(h.backend.WaitTitle(title)) << title;
  }
  h.item.Stop();
  h.loop.Join();  // the last refresh has finished
  std::vector<std::string> icons = h.backend.icons();
  ASSERT_EQ(icons.size(), 3u);  // plain at build, dot on, plain again
  EXPECT_EQ(icons[0], Icon());
  EXPECT_EQ(icons[1], withDot(Icon(), kDotColour));
  EXPECT_EQ(icons[2], Icon());
}

TEST(Tray, OpenEveryClickQuitOnce) {
  Harness h({{"x", false}});
  h.Start();
  for (int i = 0; i < 3; ++i) h.backend.Click("Open Veltrin");
  h.backend.Click("Quit Veltrin");
  h.backend.Click("Quit Veltrin");
  h.backend.Click("Open Veltrin");  // the listening has ended
  h.item.Stop();
  h.item.Stop();
  h.loop.Join();
  EXPECT_EQ(h.opens, 3);
  EXPECT_EQ(h.quits, 1);
  EXPECT_EQ(h.backend.quits(), 1);
}

TEST(Tray, StopBeforeRunEndsTheLoopAtOnce) {
  Recorder backend;
  Item item(backend);
  item.Stop();
  item.Run(Menu{});
  EXPECT_TRUE(backend.calls().empty());
}

TEST(Tray, HeadlessLoopRunsUntilStop) {
  auto backend = NewHeadless();
  Item item(*backend);
  std::atomic<int> statuses{0};
  Menu menu;
  menu.Status = [&] {
    ++statuses;
    return std::pair<std::string, bool>{"x", false};
  };
  menu.Changed = std::make_shared<Pulse>();
  base::Task loop([&] { item.Run(menu); });
  for (int i = 0; i < 1000 && statuses == 0; ++i) std::this_thread::sleep_for(1ms);
  menu.Changed->Notify();
  for (int i = 0; i < 1000 && statuses < 2; ++i) std::this_thread::sleep_for(1ms);
  item.Stop();
  loop.Join();
  EXPECT_EQ(statuses, 2);
}

codec::Image Solid(int size, codec::Rgba colour) {
  return codec::Image{size, size,
                      std::vector<codec::Rgba>(static_cast<size_t>(size) * size, colour)};
}

TEST(Icon, BuiltInIconIsA36PixelImageWithAlpha) {
  auto img = codec::DecodePng(Icon());
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_EQ(img->width, 36);
  EXPECT_EQ(img->height, 36);
  int opaque = 0, clear = 0;
  for (const codec::Rgba& p : img->pixels) {
    opaque += p.a == 255;
    clear += p.a == 0;
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(clear, 100);
}

TEST(Icon, DotAndClearRingAtTheirRadii) {
  // For a 36-pixel icon the dot's centre is (30.46, 5.54), the dot reaches
  // 5.04 and the ring 6.84 pixels from it.
  const codec::Rgba glyph{10, 20, 30, 255};
  auto png = codec::EncodePng(Solid(36, glyph));
  ASSERT_TRUE(png);
  auto out = codec::DecodePng(withDot(*png, kDotColour));
  ASSERT_TRUE(out);
  const codec::Rgba clear{0, 0, 0, 0};
  struct Case {
    int col, row;
    codec::Rgba want;
  } cases[] = {
      {30, 5, kDotColour},  // the centre
      {25, 5, kDotColour},  // 4.96 to the left
      {35, 5, clear},       // 5.04016 to the right: just outside the dot
      {30, 1, kDotColour},  // 4.04 up
      {30, 0, clear},       // 5.04016 up
      {24, 5, clear},       // 5.96
      {30, 11, clear},      // 5.96 down
      {23, 5, glyph},       // 6.96: past the ring
      {30, 12, glyph},      // 6.96 down
      {26, 10, clear},      // (-3.96, 4.96): 6.35
      {0, 35, glyph},       // far corner
  };
  for (const Case& c : cases) {
    const codec::Rgba& got = out->at(c.col, c.row);
    EXPECT_EQ(got, c.want) << "pixel " << c.col << "," << c.row << " got " << int(got.r) << ","
                           << int(got.g) << "," << int(got.b) << "," << int(got.a);
  }
}

TEST(Icon, DotKeepsHalfTransparentPixelsExactly) {
  const codec::Rgba soft{200, 100, 50, 128};
  auto png = codec::EncodePng(Solid(36, soft));
  ASSERT_TRUE(png);
  auto out = codec::DecodePng(withDot(*png, kDotColour));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->at(5, 30), soft);  // not blended, not premultiplied
}

TEST(Icon, UndecodableIconComesBackUnchanged) {
  EXPECT_EQ(withDot("not a png", kDotColour), "not a png");
  EXPECT_EQ(withDot("", kDotColour), "");
}

}  // namespace
}  // namespace tray
