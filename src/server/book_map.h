// One map of the order book, by order address: the orders' lives and each of
// their side values (table, expected amount, quote end, fee, paid time, key
// hash). Beside its values it remembers which addresses were written since
// its changes were last taken, so the order file's writer reads those few
// instead of walking a book that grows all day.
//
// It reads like a std::map; a value can only be written through a call that
// names its address (operator[], a non-const find or at, erase, try_emplace,
// insert_or_assign, erase_if), and that call counts the address as changed,
// whether or not the value ends up different. Iterating gives no way to
// write. A whole new map (assigned, cleared, copied) counts as changed all
// over, and so does a new BookMap until its changes are first taken.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace server {

// What a BookMap was written since its changes were last taken.
struct BookChanges {
  bool all = false;            // anything may differ: compare the whole map
  std::set<std::string> keys;  // otherwise: every address set, changed or erased
};

template <class V>
class BookMap {
 public:
  using map_type = std::map<std::string, V>;
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename map_type::value_type;
  using size_type = typename map_type::size_type;
  using iterator = typename map_type::iterator;
  using const_iterator = typename map_type::const_iterator;

  BookMap() = default;
  BookMap(map_type values) : map_(std::move(values)) {}  // NOLINT: a book is made from its values
  BookMap(std::initializer_list<value_type> values) : map_(values) {}
  BookMap(const BookMap& other) : map_(other.map_) {}
  BookMap(BookMap&& other) noexcept : map_(std::move(other.map_)) {}
  BookMap& operator=(const BookMap& other) {
    map_ = other.map_;
    changed_all();
    return *this;
  }
  BookMap& operator=(BookMap&& other) noexcept {
    map_ = std::move(other.map_);
    changed_all();
    return *this;
  }
  BookMap& operator=(map_type values) {
    map_ = std::move(values);
    changed_all();
    return *this;
  }
  BookMap& operator=(std::initializer_list<value_type> values) {
    map_ = values;
    changed_all();
    return *this;
  }

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator cbegin() const { return map_.cbegin(); }
  const_iterator cend() const { return map_.cend(); }
  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool contains(const std::string& key) const { return map_.contains(key); }
  size_type count(const std::string& key) const { return map_.count(key); }
  const_iterator find(const std::string& key) const { return map_.find(key); }
  const V& at(const std::string& key) const { return map_.at(key); }
  const_iterator lower_bound(const std::string& key) const { return map_.lower_bound(key); }
  const_iterator upper_bound(const std::string& key) const { return map_.upper_bound(key); }
  const map_type& values() const { return map_; }

  V& operator[](const std::string& key) {
    touch(key);
    return map_[key];
  }
  V& at(const std::string& key) {
    V& value = map_.at(key);
    touch(key);
    return value;
  }
  iterator find(const std::string& key) {
    const auto found = map_.find(key);
    if (found != map_.end()) touch(key);
    return found;
  }
  size_type erase(const std::string& key) {
    touch(key);
    return map_.erase(key);
  }
  iterator erase(const_iterator at) {
    touch(at->first);
    return map_.erase(at);
  }
  iterator erase(iterator at) {
    touch(at->first);
    return map_.erase(at);
  }
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const std::string& key, Args&&... args) {
    auto placed = map_.try_emplace(key, std::forward<Args>(args)...);
    if (placed.second) touch(key);
    return placed;
  }
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const std::string& key, M&& value) {
    touch(key);
    return map_.insert_or_assign(key, std::forward<M>(value));
  }
  void clear() {
    map_.clear();
    changed_all();
  }
  template <class Pred>
  friend size_type erase_if(BookMap& book, Pred pred) {
    size_type erased = 0;
    for (auto it = book.map_.begin(); it != book.map_.end();) {
      if (pred(std::as_const(*it))) {
        book.touch(it->first);
        it = book.map_.erase(it);
        ++erased;
      } else {
        ++it;
      }
    }
    return erased;
  }

  // What was written since the last take; the map then starts counting afresh.
  BookChanges take_changes() {
    BookChanges out{all_, std::move(changed_)};
    all_ = false;
    changed_.clear();
    return out;
  }

  friend bool operator==(const BookMap& a, const BookMap& b) { return a.map_ == b.map_; }
  friend bool operator==(const BookMap& a, const map_type& b) { return a.map_ == b; }

 private:
  void touch(const std::string& key) {
    if (all_) return;
    changed_.insert(key);
    // A list longer than the map costs more than comparing the map whole.
    if (changed_.size() > 2 * map_.size() + 64) changed_all();
  }
  void changed_all() {
    all_ = true;
    changed_.clear();
  }

  map_type map_;
  std::set<std::string> changed_;
  bool all_ = true;
};

}  // namespace server
