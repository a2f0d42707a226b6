// The bodies behind Compound and List handles, shared by the tree code and
// the decoder.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nbt/nbt.h"

namespace nbt {

// An open-addressing table of entry positions by name, for compounds too
// large to search linearly. Slots hold position + 1; 0 is empty.
class NameIndex {
 public:
  static constexpr size_t kLinearMax = 16;  // below this, search linearly

  bool active() const { return !slots_.empty(); }
  void Clear() { slots_.clear(); }
  // Indexes entries[0, n).
  void Build(const Compound::Entry* entries, size_t n);
  // Position of name among entries, or -1.
  int64_t Find(const Compound::Entry* entries, std::string_view name) const;
  // Adds entries[pos] (its name not present yet), growing as needed.
  void Add(const Compound::Entry* entries, size_t pos);

 private:
  void Insert(std::string_view name, uint32_t pos);
  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};

struct Compound::Body {
  std::vector<Entry> entries;
  NameIndex index;

  int64_t Find(std::string_view name) const;
};

struct List::Body {
  uint8_t elem = 0;
  std::vector<Tag> items;
};

}  // namespace nbt
