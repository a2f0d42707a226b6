#include <condition_variable>
#include <mutex>
#include <vector>

#include "tray/backend.h"

namespace tray {

void veltrinAccessory() {}

namespace {

class Headless : public Backend {
 public:
  void Run(std::function<void()> ready, std::function<void()> exit) override {
    if (ready) ready();
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_; });
    }
    if (exit) exit();
  }

  void Quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

  void Accessory() override { veltrinAccessory(); }

  // Nothing is shown; the titles are kept so the state stays whole.
  void SetTemplateIcon(const std::string&) override {}
  void SetTooltip(const std::string&) override {}
  Entry AddEntry(const std::string& title, std::function<void()>) override {
    std::lock_guard lock(mu_);
    titles_.push_back(title);
    return static_cast<Entry>(titles_.size() - 1);
  }
  void Disable(Entry) override {}
  void SetTitle(Entry entry, const std::string& title) override {
    std::lock_guard lock(mu_);
    if (entry >= 0 && static_cast<size_t>(entry) < titles_.size()) titles_[entry] = title;
  }
  void AddSeparator() override {}

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::vector<std::string> titles_;
};

}  // namespace

std::unique_ptr<Backend> NewHeadless() { return std::make_unique<Headless>(); }

}  // namespace tray
