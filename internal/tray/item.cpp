#include <condition_variable>
#include <deque>

#include "tray/icon.h"
#include "tray/tray.h"

namespace tray {

// What the listening task waits for: clicks, in the order they came, the
// change pulse, and the end of the loop.
struct Item::Inbox {
  enum class Event { kOpen, kQuit, kChanged, kClosed, kEnd };

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> clicks;
  bool ended = false;

  void Post(Event e) {
    {
      std::lock_guard lock(mu);
      if (e == Event::kEnd) {
        ended = true;
      } else {
        clicks.push_back(e);
      }
    }
    cv.notify_all();
  }

  void Wake() {
    { std::lock_guard lock(mu); }
    cv.notify_all();
  }

  Event Next(Pulse* changed) {
    std::unique_lock lock(mu);
    for (;;) {
      // Clicks that came before the loop ended are still answered.
      if (!clicks.empty()) {
        Event e = clicks.front();
        clicks.pop_front();
        return e;
      }
      if (ended) return Event::kEnd;
      if (changed && changed->TryTake()) return Event::kChanged;
      if (changed && changed->closed()) return Event::kClosed;
      cv.wait(lock);
    }
  }
};

Item::~Item() { EndListening(); }

void Item::Run(const Menu& menu) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    running_ = true;
  }
  backend_.Run([&] { Build(menu); }, [] {});
  // The listening task would otherwise wait for a click that can no longer
  // come.
  EndListening();
  std::lock_guard lock(mu_);
  running_ = false;
}

void Item::Stop() {
  std::lock_guard lock(mu_);
  if (std::exchange(stopped_, true)) return;
  // Before Run the flag alone keeps the loop from starting; while it runs
  // the backend is told once.
  if (running_) backend_.Quit();
}

void Item::Build(const Menu& menu) {
  backend_.Accessory();
  backend_.SetTemplateIcon(Icon());
  backend_.SetTooltip("Veltrin");
  status_entry_ = backend_.AddEntry("", nullptr);
  backend_.Disable(status_entry_);
  backend_.AddSeparator();
  auto inbox = std::make_shared<Inbox>();
  backend_.AddEntry("Open Veltrin", [inbox] { inbox->Post(Inbox::Event::kOpen); });
  backend_.AddEntry("Quit Veltrin", [inbox] { inbox->Post(Inbox::Event::kQuit); });
  Refresh(menu);
  if (menu.Changed) menu.Changed->Watch([inbox] { inbox->Wake(); });
  watched_ = menu.Changed;
  inbox_ = inbox;
  listener_ = base::Task([this, &menu] { Listen(menu); });
}

void Item::Refresh(const Menu& menu) {
  auto [text, problem] = menu.Status ? menu.Status() : std::pair<std::string, bool>{};
  backend_.SetTitle(status_entry_, text);
  if (problem != dot_shown_) {
    backend_.SetTemplateIcon(problem ? withDot(Icon(), kDotColour) : Icon());
    dot_shown_ = problem;
  }
}

void Item::Listen(const Menu& menu) {
  for (;;) {
    switch (inbox_->Next(menu.Changed.get())) {
      case Inbox::Event::kChanged:
        Refresh(menu);
        break;
      case Inbox::Event::kOpen:
        if (menu.Open) menu.Open();
        break;
      case Inbox::Event::kQuit:
        if (menu.Quit) menu.Quit();
        return;
      case Inbox::Event::kClosed:
      case Inbox::Event::kEnd:
        return;
    }
  }
}

void Item::EndListening() {
  if (!inbox_) return;
  inbox_->Post(Inbox::Event::kEnd);
  listener_.Join();
  if (watched_) watched_->Watch(nullptr);
  watched_.reset();
  inbox_.reset();
}

namespace {

Backend& PlatformBackend() {
  static std::unique_ptr<Backend> backend = NewHeadless();
  return *backend;
}

Item& PlatformItem() {
  static Item item(PlatformBackend());
  return item;
}

}  // namespace

void Run(const Menu& menu) { PlatformItem().Run(menu); }
void Stop() { PlatformItem().Stop(); }

}  // namespace tray
