// The world page's "Who can play" panel: the owner's tick tree and the
// read-only list of the world's people.
#include "ui/ui.h"

namespace ui {

double UI::whoCanPlay(const d&, double, double, double, const app::Snapshot&) { return 120; }

double UI::worldPeople(const d&, double, double, double, const app::Snapshot&) { return 68; }

}  // namespace ui
