#include <cstring>
#include <functional>

#include "nbt/body.h"
#include "nbt/nbt.h"

namespace nbt {

namespace {

const std::vector<Tag> kNoItems;
const std::vector<Compound::Entry> kNoEntries;

size_t HashName(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// NameIndex

void NameIndex::Build(const Compound::Entry* entries, size_t n) {
  size_t cap = 64;
  while (cap < n * 2) cap *= 2;
  slots_.assign(cap, 0);
  used_ = 0;
  for (size_t i = 0; i < n; i++) Insert(entries[i].name, static_cast<uint32_t>(i));
}

void NameIndex::Insert(std::string_view name, uint32_t pos) {
  size_t mask = slots_.size() - 1;
  for (size_t s = HashName(name) & mask;; s = (s + 1) & mask) {
    if (slots_[s] == 0) {
      slots_[s] = pos + 1;
      used_++;
      return;
    }
  }
}

int64_t NameIndex::Find(const Compound::Entry* entries, std::string_view name) const {
  size_t mask = slots_.size() - 1;
  for (size_t s = HashName(name) & mask;; s = (s + 1) & mask) {
    uint32_t v = slots_[s];
    if (v == 0) return -1;
    if (entries[v - 1].name == name) return v - 1;
  }
}

void NameIndex::Add(const Compound::Entry* entries, size_t pos) {
  if ((used_ + 1) * 2 > slots_.size()) {
    Build(entries, pos + 1);
    return;
  }
  Insert(entries[pos].name, static_cast<uint32_t>(pos));
}

int64_t Compound::Body::Find(std::string_view name) const {
  if (index.active()) return index.Find(entries.data(), name);
  for (size_t i = 0; i < entries.size(); i++) {
    if (entries[i].name == name) return static_cast<int64_t>(i);
  }
  return -1;
}

// List

List NewList(uint8_t elem) {
  List l;
  l.body_ = std::make_shared<List::Body>();
  l.body_->elem = elem;
  return l;
}

uint8_t List::Elem() const { return body_ ? body_->elem : 0; }
const std::vector<Tag>& List::Items() const { return body_ ? body_->items : kNoItems; }
size_t List::size() const { return body_ ? body_->items.size() : 0; }

void List::Add(Tag item) {
  if (body_) body_->items.push_back(std::move(item));
}

void List::SetItem(size_t i, Tag item) {
  if (body_ && i < body_->items.size()) body_->items[i] = std::move(item);
}

void List::Clear() {
  if (body_) body_->items.clear();
}

// Compound

Compound NewCompound() {
  Compound c;
  c.body_ = std::make_shared<Compound::Body>();
  return c;
}

std::vector<std::string> Compound::Keys() const {
  std::vector<std::string> keys;
  for (const Entry& e : Entries()) keys.push_back(e.name);
  return keys;
}

const std::vector<Compound::Entry>& Compound::Entries() const {
  return body_ ? body_->entries : kNoEntries;
}

size_t Compound::size() const { return body_ ? body_->entries.size() : 0; }

const Tag* Compound::Get(std::string_view name) const {
  if (!body_) return nullptr;
  int64_t i = body_->Find(name);
  return i < 0 ? nullptr : &body_->entries[i].tag;
}

Tag* Compound::Get(std::string_view name) {
  return const_cast<Tag*>(static_cast<const Compound*>(this)->Get(name));
}

Compound Compound::GetCompound(std::string_view name) const {
  const Tag* t = Get(name);
  const Compound* c = t ? t->As<Compound>() : nullptr;
  return c ? *c : Compound();
}

List Compound::GetList(std::string_view name) const {
  const Tag* t = Get(name);
  const List* l = t ? t->As<List>() : nullptr;
  return l ? *l : List();
}

std::string Compound::String(std::string_view name) const {
  const Tag* t = Get(name);
  const std::string* s = t ? t->As<std::string>() : nullptr;
  return s ? *s : std::string();
}

int64_t Compound::Int64(std::string_view name) const {
  const Tag* t = Get(name);
  if (!t) return 0;
  switch (t->Type()) {
    case kByte:
      return *t->As<int8_t>();
    case kShort:
      return *t->As<int16_t>();
    case kInt:
      return *t->As<int32_t>();
    case kLong:
      return *t->As<int64_t>();
    default:
      return 0;
  }
}

void Compound::Set(std::string_view name, Tag tag) {
  if (!body_) return;
  int64_t i = body_->Find(name);
  if (i >= 0) {
    body_->entries[i].tag = std::move(tag);
    return;
  }
  body_->entries.push_back(Entry{std::string(name), std::move(tag)});
  size_t n = body_->entries.size();
  if (body_->index.active()) {
    body_->index.Add(body_->entries.data(), n - 1);
  } else if (n > NameIndex::kLinearMax) {
    body_->index.Build(body_->entries.data(), n);
  }
}

void Compound::Delete(std::string_view name) {
  if (!body_) return;
  int64_t i = body_->Find(name);
  if (i < 0) return;
  body_->entries.erase(body_->entries.begin() + i);
  if (body_->entries.size() > NameIndex::kLinearMax) {
    body_->index.Build(body_->entries.data(), body_->entries.size());
  } else {
    body_->index.Clear();
  }
}

}  // namespace nbt
