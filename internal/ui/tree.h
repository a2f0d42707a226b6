// The groups tree: nested boxes of the player's groups with their friends
// inside, drawn in home mode in the friends column (rows open a group or a
// friend, Join buttons, drag and drop) and in check mode in the world
// page's who-can-play panel (tick boxes over a choices model).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/snapshot.h"
#include "ui/choices.h"
#include "ui/ui.h"

namespace ui {

// Over the snapshot's groups: the first group that holds the item (its
// Groups lists the sub-group, or its People the person), 0 for none.
int64_t homeOf(const item& it, const std::vector<worldsync::Group>& groups);
// Whether the item may go into g: a person anywhere, a group not into
// itself nor into a group inside it.
bool fits(const item& it, int64_t group, const std::vector<worldsync::Group>& groups);
// Whether the item can move at all: it can leave a group, or some group
// takes it.
bool hasElsewhere(const item& it, const std::vector<worldsync::Group>& groups);

// "Can now play A and B. Can't play C or D any more"; empty with neither.
std::string changeLine(const std::vector<std::string>& gained,
                       const std::vector<std::string>& lost);

struct tree {
  tree(UI& ui, const d& dc, const app::Snapshot& snap) : u(ui), c(dc), s(snap) {}

  UI& u;
  const d& c;
  const app::Snapshot& s;
  float x = 0, w = 0;
  float y0 = 0;                               // canvas y of the scrolled content's top
  std::string scroll;                         // the scroll area of the rows
  std::unordered_map<int64_t, int64_t> home;  // member id to the group listing them
  std::optional<choices> checks;              // check mode only
  std::function<void(const choice&)> press;   // check mode: what a row press does
  std::unordered_map<int64_t, bool> here;     // check mode: playing the world now

  // Draws the tree from y; answers the y below it.
  float draw(float y);
  float height(const worldsync::Group& g, int depth);
  float box(const worldsync::Group& g, float x, float w, float y, int depth);
  void friend_(float x, float w, float y, const worldsync::Friend& f);
  void person(const worldsync::Member& m, const std::string& status, gfx::Colour colour, float x,
              float w, float y, bool isFriend);
  void target(const Rect& r, bool on, double radius);

 private:
  bool homeMode() const { return !checks.has_value(); }
  bool onPath(int64_t id) const;
  // Whether a rectangle shows in the rows' view (drawn) or only registers.
  bool seen(const Rect& r) const;
  const worldsync::Group* group(int64_t id) const;
  void index();
  bool carried(const item& it) const;

  // Made once a pass: the first group of each id, and the friends each
  // group is home to, in the snapshot's order.
  bool indexed_ = false;
  std::unordered_map<int64_t, const worldsync::Group*> byId_;
  std::unordered_map<int64_t, std::vector<const worldsync::Friend*>> friendsOf_;
  std::vector<int64_t> path_;  // the groups of the box being drawn, outermost first
};

}  // namespace ui
