// Who may play a world, as tick states: the store's invitation record
// (people one by one, whole groups, and people left out of an invited
// group) read as ticks on the groups tree, and one tick or untick turned
// back into a minimal record. Pure logic; rebuilt whenever it is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <unordered_set>
#include <vector>

#include "app/shared.h"
#include "worldstore/records.h"

namespace ui {

// Tick state of a group row.
enum checkState : int { checkNone = 0, checkTicked = 1, checkPartly = 2 };

// Whether the group `inner` lies inside `outer`, following Groups; ends on
// a nesting cycle (then inside(all, g, g) is true for a g on it).
bool inside(std::span<const worldsync::Group> all, int64_t outer, int64_t inner);

class choices {
 public:
  std::set<int64_t> people;  // ticked one by one
  std::set<int64_t> groups;  // ticked as a whole
  std::set<int64_t> out;     // left out although a ticked group lists them
  app::Shared<std::vector<worldsync::Group>> all;

  // The three sets in ascending order: People, Groups and Out of an
  // Invites.
  worldsync::Invites invites() const;

  bool has(int64_t id) const { return people.contains(id); }
  bool reached(int64_t id) const;
  bool covered(const worldsync::Group& g) const;
  int count(const worldsync::Group& g) const;
  checkState state(const worldsync::Group& g) const;

  void set(int64_t id, bool on);
  void setGroup(const worldsync::Group& g, bool on);
  // Breaks up every ticked group that passes the test into its inner
  // groups and direct members, again for the inner groups just ticked; a
  // group broken up once is not ticked again by the same call, so a
  // nesting cycle ends.
  void split(const std::function<bool(const worldsync::Group&)>& test);
  void fill(std::span<const int64_t> ids);
  void choose(const worldsync::Group& g);

 private:
  // What the ticked groups take in: the ids their All lists and the groups
  // they are or hold. Kept for the `groups` it was made from (a few ids,
  // compared on use) so that a frame's many questions walk the groups once.
  struct reachOf {
    bool ok = false;
    std::set<int64_t> groups;
    std::unordered_set<int64_t> ids, covered;
  };
  const reachOf& reach() const;
  mutable reachOf reach_;
};

choices newChoices(const std::vector<int64_t>& people, const std::vector<int64_t>& groups,
                   const std::vector<int64_t>& out, app::Shared<std::vector<worldsync::Group>> all);

// What one press of a check-mode row does, applied to a fresh model.
struct choice {
  int64_t group = 0;   // a group row's group, else 0
  int64_t person = 0;  // a person row's member, else 0
  bool on = false;
  bool leaveOut = false;  // also put the person in `out`
  void applyTo(choices& c) const;
  bool operator==(const choice&) const = default;
};

// The press rule of both trees that tick: a group row ticks unless the
// group is ticked (state 1) and unticks then; a person row ticks an
// unreached person and unticks a reached one, leaving out a reached person
// who is not a friend (listed only because they played the world).
choice rowPress(const choices& c, const worldsync::Group& g);
choice rowPress(const choices& c, int64_t person, bool isFriend);

}  // namespace ui
