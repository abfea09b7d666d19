// A map that keeps first-insertion order; replacing a value keeps the key's place. Reports and result
// documents list their entries in this order.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kora_installer::utils::core {

// Keeps key-value pairs in one vector in the order they were added and finds a key by walking it
// from the front, so a lookup takes time linear in the size. New entries go in through operator[],
// which set() and the list constructor use too, so a repeated key updates its entry instead of
// adding one. Inserting may move the storage and erasing shifts later entries, so references,
// pointers and iterators taken earlier may no longer be valid.
template <typename Key, typename Value>
class OrderedMap {
  public:
    using value_type = std::pair<Key, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        // A repeated key keeps its first place and takes its last value: {a:1, b:2, a:3} becomes
        // a:3, b:2.
        for (const auto& item : items) set(item.first, item.second);
    }

    // A missing key is appended with a value-initialised Value, so even reading through this
    // operator can grow the map; get() and at() leave it unchanged.
    Value& operator[](const Key& key) {
        if (auto it = find(key); it != end()) return it->second;
        entries_.emplace_back(key, Value{});
        return entries_.back().second;
    }
    void set(const Key& key, Value value) { (*this)[key] = std::move(value); }
    const Value& at(const Key& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }
    Value& at(const Key& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }
    const Value* get(const Key& key) const {
        auto it = find(key);
        return it == end() ? nullptr : &it->second;
    }
    bool contains(const Key& key) const { return find(key) != end(); }
    bool erase(const Key& key) {
        auto it = find(key);
        if (it == end()) return false;
        entries_.erase(it);
        return true;
    }
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(const Key& key) {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    const_iterator find(const Key& key) const {
        return std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    // Order counts: the same pairs inserted in a different order compare unequal.
    bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

  private:
    std::vector<value_type> entries_;
};

}  // namespace kora_installer::utils::core
