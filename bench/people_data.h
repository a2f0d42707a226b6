// The people the screen benchmarks draw: members and a groups tree of ten
// chains three deep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "worldstore/records.h"

namespace bench {

inline worldsync::Member Person(int64_t id, const std::string& name = "Friend ") {
  worldsync::Member m;
  m.ID = id;
  m.Name = name + std::to_string(id);
  return m;
}

// 30 groups: 10 top groups, each holding one, which holds one (ids from
// `first`, three a chain); `per` people in each, ids from 1. Callers that add
// people afterwards call FillAll again.
std::vector<worldsync::Group> Chains(int64_t first, int per);

// Each group's All: its own people and those of the groups inside.
inline void FillAll(std::vector<worldsync::Group>& gs) {
  for (size_t top = 0; top + 2 < gs.size(); top += 3) {
    for (int level = 2; level >= 0; --level) {
      worldsync::Group& g = gs[top + level];
      g.All.clear();
      for (const auto& m : g.People) g.All.push_back(m.ID);
      if (level < 2) {
        const auto& in = gs[top + level + 1].All;
        g.All.insert(g.All.end(), in.begin(), in.end());
      }
    }
  }
}

inline std::vector<worldsync::Group> Chains(int64_t first, int per) {
  std::vector<worldsync::Group> gs;
  int64_t next = 1;
  for (int top = 0; top < 10; ++top) {
    const int64_t a = first + top * 3;
    for (int level = 0; level < 3; ++level) {
      worldsync::Group g;
      g.ID = a + level;
      g.Name = "Group " + std::to_string(g.ID);
      if (level < 2) g.Groups = {a + level + 1};
      for (int i = 0; i < per; ++i) g.People.push_back(Person(next++));
      gs.push_back(std::move(g));
    }
  }
  FillAll(gs);
  return gs;
}

}  // namespace bench
