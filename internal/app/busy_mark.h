// BusyMark shows that a piece of the hub's work is under way: it sets a flag
// or a label under the App mutex (then redraws) and clears it the same way
// on every way out of the scope, returns and exceptions alike.
//
//   {
//     BusyMark mark(app, &App::checking);
//     ... the check; Busy() is true until the scope ends ...
//   }
//   BusyMark saving(app, &Snapshot::Saving, label);
#pragma once

#include <functional>
#include <string>

#include "app/snapshot.h"

namespace app {

class App;

class BusyMark {
 public:
  // A flag of the App guarded by its mutex (`checking`).
  BusyMark(App& app, bool App::*flag);
  // A flag of the snapshot (`Restoring`, `Connecting`, `Sending`).
  BusyMark(App& app, bool Snapshot::*flag);
  // A label of the snapshot (`Saving`, `Copying`); cleared only while it
  // still holds this mark's text, so a later mark's label stays.
  BusyMark(App& app, std::string Snapshot::*label, std::string text);
  ~BusyMark();
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  App& app_;
  std::function<void()> clear_;  // runs under the App mutex
};

}  // namespace app
