// The world rows' status wording: what is happening to a world now, the
// summary of a world nothing happens to, and whether a copy's parent was
// played since. The live cards, the New world row and the world page use
// them too.
#pragma once

#include <string>

#include "app/snapshot.h"
#include "base/context.h"
#include "ui/look.h"

namespace ui {

// What is under way for a world or server: the status text in its colour
// role, whether anything is reported, and whether a progress bar of
// Loading goes under it.
struct Happening {
  std::string text;
  int colour = accent;
  bool on = false;
  bool bar = false;
};

// For the world or server labelled `name`, hosted by `host` (empty when
// nobody hosts it or for a server).
Happening happening(const std::string& name, const std::string& host, const app::Snapshot& snap);

// A row's summary when nothing happens to it and nobody hosts it, like
// "Creative · Played yesterday".
std::string worldLine(const app::BackupWorld& w, const app::Snapshot& snap);

// Whether the world `parent` (a store id) was played more than a minute
// after `at`; true when the list has no such world.
bool playedSince(const std::string& parent, base::Time at, const app::Snapshot& snap);

// A fraction of the snapshot (Loading, PrepFraction) made safe for
// percentages and widths: within 0 and 1, NaN as 0.
float fraction(float v);

}  // namespace ui
