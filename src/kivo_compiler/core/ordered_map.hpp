// A map that keeps the order in which keys were first inserted; re-setting
// a key keeps its place.
#pragma once
#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kivo {

template <class K, class V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  bool contains(const K& key) const { return index_.count(key) != 0; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const V& at(const K& key) const {
    if (const V* v = find(key)) return *v;
    throw std::out_of_range("OrderedMap::at");
  }

  void set(const K& key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }

  void erase(const K& key) {
    erase_if([&](const K& k) { return k == key; });
  }

  // Removes every entry whose key `drop` accepts in one pass; removing
  // many keys one by one would take time quadratic in the map's size.
  template <class Pred>
  void erase_if(Pred drop) {
    auto kept_end = std::remove_if(entries_.begin(), entries_.end(),
                                   [&](const Entry& e) { return drop(e.first); });
    if (kept_end == entries_.end()) return;
    entries_.erase(kept_end, entries_.end());
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::map<K, size_t> index_;
};

}  // namespace kivo
