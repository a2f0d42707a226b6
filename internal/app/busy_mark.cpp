#include "app/busy_mark.h"

#include <mutex>
#include <utility>

#include "app/app.h"

namespace app {

BusyMark::BusyMark(App& app, bool App::*flag) : app_(app) {
  {
    std::lock_guard lock(app_.mu);
    app_.*flag = true;
  }
  clear_ = [this, flag] { app_.*flag = false; };
  app_.update({});
}

BusyMark::BusyMark(App& app, bool Snapshot::*flag) : app_(app) {
  app_.update([flag](Snapshot& s) { s.*flag = true; });
  clear_ = [this, flag] { app_.snap.*flag = false; };
}

BusyMark::BusyMark(App& app, std::string Snapshot::*label, std::string text) : app_(app) {
  app_.update([label, text](Snapshot& s) { s.*label = text; });
  clear_ = [this, label, text = std::move(text)] {
    if (app_.snap.*label == text) (app_.snap.*label).clear();
  };
}

BusyMark::~BusyMark() {
  {
    std::lock_guard lock(app_.mu);
    clear_();
  }
  app_.update({});
}

}  // namespace app
