// A list or map of the snapshot that every copy of the snapshot shares: it
// is never changed in place, only replaced whole, so a copy for one frame
// costs a reference count and not the list.
//
//   snap.Friends = std::move(friends);      // replaced whole
//   for (const Friend& f : snap.Friends) ...
//   snap.Backups[0].Name = "x";             // copies the list first
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>

namespace app {

template <class C>
class Shared {
 public:
  using value_type = typename C::value_type;
  using const_iterator = typename C::const_iterator;

  Shared() = default;
  Shared(C c) : p_(std::make_shared<const C>(std::move(c))) {}  // NOLINT: implicit on purpose
  Shared(std::initializer_list<value_type> items) : Shared(C(items)) {}

  const C& get() const { return p_ ? *p_ : Empty(); }
  operator const C&() const { return get(); }  // NOLINT
  const C* operator->() const { return &get(); }

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  template <class K>
  decltype(auto) at(const K& k) const {
    return get().at(k);
  }
  template <class K>
  decltype(auto) operator[](const K& k) const {
    return get()[k];
  }
  template <class K>
  auto find(const K& k) const {
    return get().find(k);
  }
  template <class K>
  size_t count(const K& k) const {
    return get().count(k);
  }

  // A private copy to change; the snapshots taken before keep the old one.
  // Changes of whole lists are cheaper made on a C and then assigned.
  C& edit() {
    auto own = std::make_shared<C>(get());
    C& ref = *own;
    p_ = std::move(own);
    return ref;
  }
  template <class K>
  decltype(auto) operator[](const K& k) {
    return edit()[k];
  }
  void resize(size_t n) { edit().resize(n); }
  void push_back(value_type v) { edit().push_back(std::move(v)); }
  void clear() { p_.reset(); }

  // Whether two copies share one list (the snapshot's promise).
  bool same(const Shared& o) const { return p_ == o.p_; }

  friend bool operator==(const Shared& a, const Shared& b) { return a.get() == b.get(); }

 private:
  static const C& Empty() {
    static const C empty;
    return empty;
  }
  std::shared_ptr<const C> p_;
};

}  // namespace app
