#include "ui/choices.h"

#include <algorithm>

namespace ui {

namespace {

using worldsync::Group;

// The groups reachable from `from` through one or more Groups entries,
// added to `seen`. A visited set makes a nesting cycle end.
void Below(std::span<const Group> all, int64_t from, std::unordered_set<int64_t>& seen) {
  std::vector<int64_t> todo{from};
  std::unordered_set<int64_t> visited;
  while (!todo.empty()) {
    const int64_t v = todo.back();
    todo.pop_back();
    if (!visited.insert(v).second) continue;
    for (const Group& g : all) {
      if (g.ID != v) continue;
      for (int64_t in : g.Groups) {
        seen.insert(in);
        todo.push_back(in);
      }
    }
  }
}

bool Lists(const std::vector<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool inside(std::span<const Group> all, int64_t outer, int64_t inner) {
  std::unordered_set<int64_t> below;
  Below(all, outer, below);
  return below.contains(inner);
}

choices newChoices(const std::vector<int64_t>& people, const std::vector<int64_t>& groups,
                   const std::vector<int64_t>& out, app::Shared<std::vector<Group>> all) {
  choices c;
  c.people.insert(people.begin(), people.end());
  c.groups.insert(groups.begin(), groups.end());
  c.out.insert(out.begin(), out.end());
  c.all = std::move(all);
  return c;
}

worldsync::Invites choices::invites() const {
  return worldsync::Invites{
      {people.begin(), people.end()}, {groups.begin(), groups.end()}, {out.begin(), out.end()}};
}

const choices::reachOf& choices::reach() const {
  if (reach_.ok && reach_.groups == groups) return reach_;
  reach_ = reachOf{true, groups, {}, {}};
  for (const Group& g : all.get()) {
    if (!groups.contains(g.ID)) continue;
    reach_.ids.insert(g.All.begin(), g.All.end());
  }
  for (int64_t t : groups) {
    reach_.covered.insert(t);
    Below(all.get(), t, reach_.covered);
  }
  return reach_;
}

bool choices::reached(int64_t id) const {
  return has(id) || (!out.contains(id) && reach().ids.contains(id));
}

bool choices::covered(const Group& g) const { return reach().covered.contains(g.ID); }

int choices::count(const Group& g) const {
  int n = 0;
  for (int64_t id : g.All) n += reached(id) ? 1 : 0;
  return n;
}

checkState choices::state(const Group& g) const {
  const int n = count(g);
  if (n == static_cast<int>(g.All.size()) && covered(g)) return checkTicked;
  return n > 0 ? checkPartly : checkNone;
}

void choices::split(const std::function<bool(const Group&)>& test) {
  std::unordered_set<int64_t> broken;
  for (bool again = true; again;) {
    again = false;
    for (const Group& g : all.get()) {
      if (!groups.contains(g.ID) || !test(g)) continue;
      groups.erase(g.ID);
      broken.insert(g.ID);
      for (int64_t in : g.Groups) {
        if (!broken.contains(in)) groups.insert(in);
      }
      for (const worldsync::Member& m : g.People) {
        if (!out.contains(m.ID)) people.insert(m.ID);
      }
      again = true;
    }
  }
}

void choices::choose(const Group& g) {
  std::unordered_set<int64_t> below;
  Below(all.get(), g.ID, below);
  std::erase_if(groups, [&](int64_t h) { return below.contains(h); });
  for (int64_t id : g.All) {
    people.erase(id);
    out.erase(id);
  }
  groups.insert(g.ID);
}

void choices::fill(std::span<const int64_t> ids) {
  for (const Group& g : all.get()) {
    const bool holds =
        std::any_of(ids.begin(), ids.end(), [&](int64_t id) { return Lists(g.All, id); });
    if (!holds || covered(g)) continue;
    if (count(g) == static_cast<int>(g.All.size())) choose(g);
  }
}

void choices::set(int64_t id, bool on) {
  out.erase(id);
  if (on) {
    if (!reached(id)) people.insert(id);
    const int64_t one[] = {id};
    fill(one);
    return;
  }
  split([id](const Group& g) { return Lists(g.All, id); });
  people.erase(id);
}

void choices::setGroup(const Group& g, bool on) {
  if (on) {
    if (!covered(g)) choose(g);
    for (int64_t id : g.All) out.erase(id);
    fill(g.All);
    return;
  }
  const std::span<const Group> list = all.get();
  split([&](const Group& h) { return inside(list, h.ID, g.ID); });
  groups.erase(g.ID);
  std::unordered_set<int64_t> below;
  Below(list, g.ID, below);
  std::erase_if(groups, [&](int64_t h) { return below.contains(h); });
  // A copy: `g` may be an entry of a list the caller changes meanwhile.
  const std::vector<int64_t> ids = g.All;
  for (int64_t id : ids) set(id, false);
}

void choice::applyTo(choices& c) const {
  if (group != 0) {
    for (const worldsync::Group& g : c.all.get()) {
      if (g.ID != group) continue;
      c.setGroup(g, on);
      return;
    }
    return;
  }
  c.set(person, on);
  if (leaveOut) c.out.insert(person);
}

choice rowPress(const choices& c, const Group& g) {
  return choice{g.ID, 0, c.state(g) != checkTicked, false};
}

choice rowPress(const choices& c, int64_t person, bool isFriend) {
  const bool reached = c.reached(person);
  return choice{0, person, !reached, reached && !isFriend};
}

}  // namespace ui
