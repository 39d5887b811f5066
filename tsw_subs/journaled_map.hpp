// A sharded hash map from text keys that also remembers the order in which its keys were last
// written or removed, so that a reader can follow it by applying only what changed since its
// previous look instead of copying the whole map. Each shard numbers its writes; a reader keeps
// one number per shard (a JournalCursor). Removed keys stay as marks until there are more of
// them than live keys; a reader older than the marks' purge, or than a clear, walks the whole
// map again.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tsw_subs/concurrent_map.hpp"

namespace tsw_subs {

// Where a reader stands in each shard's numbering; empty until its first full walk.
struct JournalCursor {
  std::uint64_t map_id = 0;  // which map it follows: a cursor of another map is never followed
  std::vector<std::uint64_t> seen;
};

namespace detail {
inline std::uint64_t next_journal_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1) + 1;
}
}  // namespace detail

template <class V>
class JournaledMap {
 public:
  explicit JournaledMap(std::size_t shards = default_shard_count())
      : count_(std::bit_ceil(std::max<std::size_t>(2, shards))),
        shards_(std::make_unique<Shard[]>(count_)),
        id_(detail::next_journal_id()) {}
  JournaledMap(const JournaledMap&) = delete;
  JournaledMap& operator=(const JournaledMap&) = delete;

  std::optional<V> get(std::string_view key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end() || !it->second.value) return std::nullopt;
    return it->second.value;
  }

  bool contains(std::string_view key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mu);
    auto it = s.map.find(key);
    return it != s.map.end() && it->second.value.has_value();
  }

  // Inserts or replaces; gives the value that was there.
  std::optional<V> insert(std::string key, V value) {
    return insert_if_changed(std::move(key), std::move(value),
                             [](const V&, const V&) { return false; })
        .previous;
  }

  // What insert_if_changed did: whether it wrote, and the value that was there when it did.
  struct Replaced {
    bool written = false;
    std::optional<V> previous;
  };

  // As insert, unless the key holds a value that same(held, value) calls the same: then nothing
  // is written and followers are told nothing.
  template <class Same>
  Replaced insert_if_changed(std::string key, V value, Same&& same) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto [it, inserted] = s.map.try_emplace(std::move(key));
    Slot& slot = it->second;
    if (!inserted && slot.value && same(*slot.value, value)) return {};
    Replaced out{true, std::move(slot.value)};
    if (!inserted && !out.previous) --s.removed;
    slot.value = std::move(value);
    s.touch(it);
    return out;
  }

  std::optional<V> remove(const std::string& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end() || !it->second.value) return std::nullopt;
    std::optional<V> out = std::move(it->second.value);
    it->second.value.reset();
    ++s.removed;
    s.touch(it);
    if (s.removed > s.map.size() - s.removed + kRemovedSlack) s.purge_removed();
    return out;
  }

  // f(const std::string&, const V&) for every entry, shard by shard under shared locks.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      for (const auto& [k, slot] : shards_[i].map) {
        if (slot.value) f(k, *slot.value);
      }
    }
  }

  std::unordered_map<std::string, V> snapshot() const {
    std::unordered_map<std::string, V> out;
    for_each([&](const std::string& k, const V& v) { out.emplace(k, v); });
    return out;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for_each([&](const std::string& k, const V&) { out.push_back(k); });
    return out;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mu);
      n += shards_[i].map.size() - shards_[i].removed;
    }
    return n;
  }

  // Empties the shards one after the other; the values are released outside the locks.
  void clear() {
    for (std::size_t i = 0; i < count_; ++i) {
      Shard& s = shards_[i];
      Map dropped;
      std::unique_lock lock(s.mu);
      dropped.swap(s.map);
      s.order.clear();
      s.removed = 0;
      s.floor = ++s.stamp;
    }
  }

  // Calls f(const std::string& key, const V* value) for every key written or removed since
  // the cursor's last look (value null: removed), in each shard in the order of the writes,
  // and moves the cursor on. Gives false when the cursor cannot be followed (never walked, or
  // fallen behind a clear or a purge): the caller then forgets what it had and calls walk.
  // Keys seen before the failing shard may already have been handed to f.
  template <class F>
  bool follow(JournalCursor& cursor, F&& f) const {
    if (cursor.map_id != id_ || cursor.seen.size() != count_) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      const Shard& s = shards_[i];
      std::shared_lock lock(s.mu);
      std::uint64_t& seen = cursor.seen[i];
      if (seen == s.stamp) continue;
      if (seen < s.floor) return false;
      const auto end = s.order.end();
      auto it = std::upper_bound(s.order.begin(), end, seen,
                                 [](std::uint64_t n, const Written& w) { return n < w.stamp; });
      // The written entries lie all over the heap: each is asked for some entries ahead, and
      // its key's text once the entry itself has come, so that their loads overlap.
      for (; it != end; ++it) {
        if (end - it > kAhead) __builtin_prefetch(it[kAhead].entry);
        if (end - it > kAhead / 2) __builtin_prefetch(it[kAhead / 2].entry->first.data());
        const auto& [key, slot] = *it->entry;
        if (slot.stamp != it->stamp) continue;  // written again since
        f(key, slot.value ? &*slot.value : nullptr);
      }
      seen = s.stamp;
    }
    return true;
  }

  // Calls f(const std::string& key, const V& value) for every key and sets the cursor to
  // where the walk stood in each shard.
  template <class F>
  void walk(JournalCursor& cursor, F&& f) const {
    cursor.map_id = id_;
    cursor.seen.assign(count_, 0);
    for (std::size_t i = 0; i < count_; ++i) {
      const Shard& s = shards_[i];
      std::shared_lock lock(s.mu);
      for (const auto& [k, slot] : s.map) {
        if (slot.value) f(k, *slot.value);
      }
      cursor.seen[i] = s.stamp;
    }
  }

  std::size_t shard_count() const { return count_; }

 private:
  // Removal marks kept beyond the live keys before they are dropped.
  static constexpr std::size_t kRemovedSlack = 64;
  // Outdated writes kept beyond the live keys before they are dropped.
  static constexpr std::size_t kStaleSlack = 64;
  // How many written entries ahead a reader asks for.
  static constexpr std::ptrdiff_t kAhead = 8;

  struct Slot {
    std::optional<V> value;  // none: a removal mark
    std::uint64_t stamp = 0;
  };
  // Looked up by a view of the key too, without making a string of it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Map = std::unordered_map<std::string, Slot, TextHash, std::equal_to<>>;

  // A write of an entry under its number; outdated once the entry is written again. Element
  // references of an unordered map stay valid when it grows.
  struct Written {
    std::uint64_t stamp;
    typename Map::value_type* entry;
  };

  struct Shard {
    mutable std::shared_mutex mu;
    Map map;
    // The writes in their order: every key of `map` at its last write, and the outdated writes
    // (all beyond `map.size()`) until there are more of those than keys. Appending costs no
    // allocation once it has grown.
    std::vector<Written> order;
    std::uint64_t stamp = 0;
    // A reader that saw less than this has missed changes that are no longer listed.
    std::uint64_t floor = 0;
    std::size_t removed = 0;

    void touch(typename Map::iterator it) {
      it->second.stamp = ++stamp;
      order.push_back({stamp, &*it});
      if (order.size() > 2 * map.size() + kStaleSlack) drop_outdated(false);
    }
    // Keeps only the writes that are their entry's last; with drop_marks, no removals either.
    void drop_outdated(bool drop_marks) {
      std::erase_if(order, [&](const Written& w) {
        const Slot& slot = w.entry->second;
        return slot.stamp != w.stamp || (drop_marks && !slot.value);
      });
    }
    void purge_removed() {
      drop_outdated(true);
      for (auto it = map.begin(); it != map.end();) {
        if (it->second.value) {
          ++it;
          continue;
        }
        it = map.erase(it);
      }
      removed = 0;
      floor = stamp;
    }
  };

  Shard& shard(std::string_view key) { return shards_[TextHash{}(key) & (count_ - 1)]; }
  const Shard& shard(std::string_view key) const { return shards_[TextHash{}(key) & (count_ - 1)]; }

  std::size_t count_;
  std::unique_ptr<Shard[]> shards_;
  std::uint64_t id_;
};

}  // namespace tsw_subs
