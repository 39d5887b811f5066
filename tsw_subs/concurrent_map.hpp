// A hash map for state that many tasks and readers share: the keys are spread over shards,
// each behind its own reader-writer lock, so that a writer blocks only the keys of one shard.
// Every operation locks one shard at a time and never across a wait; walks and snapshots go
// shard by shard and are therefore no atomic picture of the whole map.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tsw_subs {

// A power of two above 1, four shards per hardware thread.
inline std::size_t default_shard_count() {
  std::size_t threads = std::max<unsigned>(1, std::thread::hardware_concurrency());
  return std::bit_ceil(std::max<std::size_t>(4, threads * 4));
}

template <class K, class V, class Hash = std::hash<K>>
class ConcurrentMap {
 public:
  explicit ConcurrentMap(std::size_t shards = default_shard_count())
      : count_(std::bit_ceil(std::max<std::size_t>(2, shards))),
        shards_(std::make_unique<Shard[]>(count_)) {}
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  std::optional<V> get(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mu);
    return s.map.count(key) != 0;
  }

  // Inserts or replaces; gives the value that was there.
  std::optional<V> insert(K key, V value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto [it, inserted] = s.map.try_emplace(std::move(key), std::move(value));
    if (inserted) return std::nullopt;
    std::optional<V> previous(std::move(it->second));
    it->second = std::move(value);
    return previous;
  }

  // False when the key was already there (its value is kept).
  bool insert_if_absent(K key, V value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    return s.map.try_emplace(std::move(key), std::move(value)).second;
  }

  std::optional<V> remove(const K& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second));
    s.map.erase(it);
    return out;
  }

  // Calls update(V&) on the entry under the shard's exclusive lock; false when absent.
  template <class F>
  bool update(const K& key, F&& update) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    update(it->second);
    return true;
  }

  // update(V&) on an existing entry, otherwise inserts make(); one exclusive lock for both.
  template <class U, class M>
  void update_or_insert(const K& key, U&& update, M&& make) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it != s.map.end()) {
      update(it->second);
    } else {
      s.map.emplace(key, make());
    }
  }

  // f(const K&, const V&) for every entry, shard by shard under shared locks.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      for (const auto& [k, v] : shards_[i].map) f(k, v);
    }
  }

  // f(const K&, V&) for every entry, shard by shard under exclusive locks.
  template <class F>
  void for_each_mut(F&& f) {
    for (std::size_t i = 0; i < count_; ++i) {
      std::unique_lock lock(shards_[i].mu);
      for (auto& [k, v] : shards_[i].map) f(k, v);
    }
  }

  // Stops at the first entry for which pred(const K&, const V&) holds.
  template <class F>
  bool any_of(F&& pred) const {
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      for (const auto& [k, v] : shards_[i].map)
        if (pred(k, v)) return true;
    }
    return false;
  }

  std::unordered_map<K, V, Hash> snapshot() const {
    std::unordered_map<K, V, Hash> out;
    for_each([&](const K& k, const V& v) { out.emplace(k, v); });
    return out;
  }

  std::vector<K> keys() const {
    std::vector<K> out;
    for_each([&](const K& k, const V&) { out.push_back(k); });
    return out;
  }

  // Empties the shards one after the other; the values are released outside the locks.
  void clear() {
    for (std::size_t i = 0; i < count_; ++i) {
      std::unordered_map<K, V, Hash> dropped;
      std::unique_lock lock(shards_[i].mu);
      dropped.swap(shards_[i].map);
      lock.unlock();
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      n += shards_[i].map.size();
    }
    return n;
  }

  std::size_t shard_count() const { return count_; }

 private:
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<K, V, Hash> map;
  };

  Shard& shard(const K& key) { return shards_[Hash{}(key) & (count_ - 1)]; }
  const Shard& shard(const K& key) const { return shards_[Hash{}(key) & (count_ - 1)]; }

  std::size_t count_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace tsw_subs
