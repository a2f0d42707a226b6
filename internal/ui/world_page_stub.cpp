// Stand-ins for the people panel until it lands.
#include "ui/ui.h"

namespace ui {

double UI::whoCanPlay(const d&, double, double, double, const app::Snapshot& s) {
  return 64.0 * static_cast<double>(s.Page.World.Info.People.size()) + 4;
}
double UI::worldPeople(const d& dc, double x, double w, double y, const app::Snapshot& s) {
  return whoCanPlay(dc, x, w, y, s);
}

}  // namespace ui
