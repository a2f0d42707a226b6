#include "ui/choices.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace ui {
namespace {

using worldsync::Group;
using Ids = std::vector<int64_t>;

// A group with direct members and inner groups; All is filled by Close.
Group G(int64_t id, Ids people, Ids inner = {}) {
  Group g;
  g.ID = id;
  g.Name = "G" + std::to_string(id);
  for (int64_t p : people) {
    worldsync::Member m;
    m.ID = p;
    g.People.push_back(m);
  }
  g.Groups = std::move(inner);
  return g;
}

// Fills every group's All with its members, directly or through inner
// groups (ascending, no repeats), ending on cycles.
std::vector<Group> Close(std::vector<Group> gs) {
  std::map<int64_t, const Group*> by;
  for (const Group& g : gs) by.emplace(g.ID, &g);
  std::vector<Group> out = gs;
  for (Group& g : out) {
    std::set<int64_t> all, seen;
    std::vector<int64_t> todo{g.ID};
    while (!todo.empty()) {
      const int64_t v = todo.back();
      todo.pop_back();
      if (!seen.insert(v).second || !by.contains(v)) continue;
      for (const auto& m : by[v]->People) all.insert(m.ID);
      for (int64_t in : by[v]->Groups) todo.push_back(in);
    }
    g.All.assign(all.begin(), all.end());
  }
  return out;
}

const Group& Of(const choices& c, int64_t id) {
  for (const Group& g : c.all.get()) {
    if (g.ID == id) return g;
  }
  ADD_FAILURE() << "no group " << id;
  static const Group none;
  return none;
}

TEST(Choices, Inside) {
  const std::vector<Group> all =
      Close({G(1, {}, {2}), G(2, {}, {3}), G(3, {}), G(4, {}, {5}), G(5, {}, {4})});
  EXPECT_TRUE(inside(all, 1, 3));
  EXPECT_TRUE(inside(all, 1, 2));
  EXPECT_FALSE(inside(all, 3, 1));
  EXPECT_FALSE(inside(all, 1, 1));
  EXPECT_FALSE(inside(all, 9, 1));  // no such group: nothing inside
  EXPECT_TRUE(inside(all, 4, 4));   // a cycle reaches itself, and ends
  EXPECT_TRUE(inside(all, 5, 4));
  EXPECT_FALSE(inside(all, 4, 1));
}

// One step of a table case: tick or untick a person or a group.
struct Op {
  char what;  // 'p' person, 'g' group
  int64_t id;
  bool on;
};

TEST(Choices, Table) {
  // A holds 1 and 2 directly.
  const std::vector<Group> flat = Close({G(10, {1, 2})});
  // A holds 1 directly and 2 through B.
  const std::vector<Group> nested = Close({G(10, {1}, {11}), G(11, {2})});
  // G holds H and the person 3; H holds 1 and 2 and the inner K (4).
  const std::vector<Group> deep =
      Close({G(20, {3}, {21, 23}), G(21, {1, 2}, {22}), G(22, {4}), G(23, {5})});
  // A inside B inside A.
  const std::vector<Group> cycle = Close({G(30, {1}, {31}), G(31, {2}, {30})});
  struct Case {
    const char* name;
    const std::vector<Group>* all;
    Ids people, groups, out;
    std::vector<Op> ops;
    Ids wantPeople, wantGroups, wantOut;
    std::map<int64_t, int> states;
  } cases[] = {
      {"empty", &flat, {}, {}, {}, {}, {}, {}, {}, {{10, 0}}},
      {"one ticked", &flat, {}, {}, {}, {{'p', 1, true}}, {1}, {}, {}, {{10, 2}}},
      {"all ticked collapse",
       &flat,
       {},
       {},
       {},
       {{'p', 1, true}, {'p', 2, true}},
       {},
       {10},
       {},
       {{10, 1}}},
      {"untick of a direct member", &flat, {}, {10}, {}, {{'p', 1, false}}, {2}, {}, {}, {{10, 2}}},
      {"untick through an inner group",
       &nested,
       {},
       {10},
       {},
       {{'p', 1, false}},
       {},
       {11},
       {},
       {{10, 2}, {11, 1}}},
      {"untick an inner group",
       &deep,
       {},
       {20},
       {5},
       {{'g', 21, false}},
       {3},
       {23},
       {5},
       {{20, 2}, {21, 0}, {22, 0}, {23, 0}}},
      {"tick inside a ticked group",
       &deep,
       {},
       {20},
       {1, 5},
       {{'g', 21, true}},
       {},
       {20},
       {5},
       {{20, 2}, {21, 1}}},
      {"tick collapses the outer group",
       &deep,
       {3},
       {21},
       {},
       {{'g', 23, true}},
       {},
       {20},
       {},
       {{20, 1}}},
      {"left out is unreached, ticking re-reaches",
       &flat,
       {},
       {10},
       {2},
       {{'p', 2, true}},
       {},
       {10},
       {},
       {{10, 1}}},
      {"left out shows partly", &flat, {}, {10}, {2}, {}, {}, {10}, {2}, {{10, 2}}},
      {"reached one by one is partly", &flat, {1, 2}, {}, {}, {}, {1, 2}, {}, {}, {{10, 2}}},
      {"untick a member of a cycle",
       &cycle,
       {},
       {30},
       {},
       {{'p', 1, false}},
       {2},
       {},
       {},
       {{30, 2}, {31, 2}}},
      {"untick a group of a cycle",
       &cycle,
       {},
       {30},
       {},
       {{'g', 30, false}},
       {},
       {},
       {},
       {{30, 0}, {31, 0}}},
      {"sorted whatever the order",
       &deep,
       {},
       {},
       {},
       {{'p', 5, true}, {'p', 4, true}, {'p', 1, true}},
       {1},
       {22, 23},
       {},
       {{21, 2}}},
  };
  for (const Case& c : cases) {
    choices ch = newChoices(c.people, c.groups, c.out, *c.all);
    for (const Op& op : c.ops) {
      if (op.what == 'p') {
        ch.set(op.id, op.on);
      } else {
        ch.setGroup(Of(ch, op.id), op.on);
      }
    }
    const worldsync::Invites in = ch.invites();
    EXPECT_EQ(in.People, c.wantPeople) << c.name;
    EXPECT_EQ(in.Groups, c.wantGroups) << c.name;
    EXPECT_EQ(in.Out, c.wantOut) << c.name;
    for (const auto& [g, st] : c.states) EXPECT_EQ(ch.state(Of(ch, g)), st) << c.name << " " << g;
  }
}

TEST(Choices, EmptyGroupIsTickedOnlyWhenCovered) {
  const std::vector<Group> all = Close({G(1, {}, {2}), G(2, {})});
  choices c = newChoices({}, {}, {}, all);
  EXPECT_EQ(c.state(Of(c, 2)), checkNone);
  c.setGroup(Of(c, 1), true);
  EXPECT_EQ(c.state(Of(c, 2)), checkTicked);
  EXPECT_TRUE(c.covered(Of(c, 2)));
}

TEST(Choices, RowPress) {
  const std::vector<Group> all = Close({G(10, {1, 2})});
  choices c = newChoices({}, {10}, {}, all);
  EXPECT_EQ(rowPress(c, Of(c, 10)), (choice{10, 0, false, false}));
  EXPECT_EQ(rowPress(c, 1, true), (choice{0, 1, false, false}));
  // A reached non-friend (on the world only) is also left out.
  EXPECT_EQ(rowPress(c, 1, false), (choice{0, 1, false, true}));
  EXPECT_EQ(rowPress(c, 7, false), (choice{0, 7, true, false}));
  c.set(1, false);
  EXPECT_EQ(rowPress(c, Of(c, 10)), (choice{10, 0, true, false}));

  choices fresh = newChoices({}, {10}, {}, all);
  rowPress(fresh, 1, false).applyTo(fresh);
  EXPECT_EQ(fresh.invites(), (worldsync::Invites{{2}, {}, {1}}));
  rowPress(fresh, Of(fresh, 10)).applyTo(fresh);
  EXPECT_EQ(fresh.invites(), (worldsync::Invites{{}, {10}, {}}));
}

// The breaking up as first described, without the bound (acyclic only).
void PlainSplit(choices& c, const std::function<bool(const Group&)>& test) {
  for (bool again = true; again;) {
    again = false;
    for (const Group& g : c.all.get()) {
      if (!c.groups.contains(g.ID) || !test(g)) continue;
      c.groups.erase(g.ID);
      c.groups.insert(g.Groups.begin(), g.Groups.end());
      for (const auto& m : g.People) {
        if (!c.out.contains(m.ID)) c.people.insert(m.ID);
      }
      again = true;
    }
  }
}

// Random acyclic groups: group i may hold groups after it (also more than
// one holder for one inner group) and random people of 1..n.
std::vector<Group> RandomGroups(std::mt19937& rnd, int groups, int people) {
  std::vector<Group> gs;
  for (int i = 0; i < groups; ++i) {
    Ids ps, in;
    for (int p = 1; p <= people; ++p) {
      if (rnd() % 4 == 0) ps.push_back(p);
    }
    for (int j = i + 1; j < groups; ++j) {
      if (rnd() % 3 == 0) in.push_back(100 + j);
    }
    gs.push_back(G(100 + i, ps, in));
  }
  std::shuffle(gs.begin(), gs.end(), rnd);
  return Close(gs);
}

TEST(Choices, RandomRun) {
  std::mt19937 rnd(20261227);
  for (int round = 0; round < 200; ++round) {
    const int ng = 1 + static_cast<int>(rnd() % 7), np = 1 + static_cast<int>(rnd() % 9);
    const std::vector<Group> all = RandomGroups(rnd, ng, np);
    Ids people, groups, out;
    for (int p = 1; p <= np; ++p) {
      if (rnd() % 4 == 0) people.push_back(p);
      if (rnd() % 6 == 0) out.push_back(p);
    }
    for (const Group& g : all) {
      if (rnd() % 4 == 0) groups.push_back(g.ID);
    }
    choices c = newChoices(people, groups, out, all);
    for (int step = 0; step < 12; ++step) {
      const bool on = rnd() % 2 == 0;
      if (rnd() % 2 == 0) {
        const int64_t id = 1 + static_cast<int64_t>(rnd() % np);
        c.set(id, on);
        EXPECT_EQ(c.reached(id), on) << round << " " << step;
      } else {
        const Group& g = all[rnd() % all.size()];
        c.setGroup(g, on);
        if (on) {
          EXPECT_EQ(c.state(g), checkTicked) << round << " " << step;
        } else {
          for (int64_t id : g.All) EXPECT_FALSE(c.reached(id)) << round << " " << id;
        }
      }
      const worldsync::Invites in = c.invites();
      for (const Ids* l : {&in.People, &in.Groups, &in.Out}) {
        EXPECT_TRUE(std::adjacent_find(l->begin(), l->end(), std::greater_equal<>()) == l->end());
      }
      // The bounded breaking up gives the plain one's result.
      const int64_t id = 1 + static_cast<int64_t>(rnd() % np);
      auto test = [id](const Group& g) {
        return std::find(g.All.begin(), g.All.end(), id) != g.All.end();
      };
      choices a = c, b = c;
      a.split(test);
      PlainSplit(b, test);
      EXPECT_EQ(a.invites(), b.invites()) << round << " " << step;
    }
  }
}

}  // namespace
}  // namespace ui
