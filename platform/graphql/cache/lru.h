#pragma once
// Least-recently-used caches shared by all requests.
//
// Thread safety: the key space is split into shards, each with its own ReaderSlots lock. A lookup
// locks its thread's slot of its shard and marks the entry as used since the shard's last
// insertion (its clock, an atomic that only insertions advance), so concurrent hits on the same
// text never wait for each other or write to a shared line; only an insertion locks every slot
// of its shard and evicts the entries used longest ago in that shard. The capacity
// in entries and in bytes is split over the shards, so "least recently used" holds per shard.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::graphql::cache {

// A readers-writer lock whose readers lock a mutex of their own thread's (one of kSlots, by the
// order threads first read), so that readers on many cores never write one shared line, as every
// reader of a shared_mutex does; a writer locks all the slots. For data read far more often than
// written. Thread safety: slots are assigned from an atomic counter; all else is the mutexes.
class ReaderSlots {
 public:
  static constexpr size_t kSlots = 16;

  class Shared {
   public:
    explicit Shared(const ReaderSlots& l) : m_(l.slots_[ThisThreadSlot()].mutex) { m_.lock(); }
    ~Shared() { m_.unlock(); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

   private:
    std::mutex& m_;
  };

  class Exclusive {
   public:
    explicit Exclusive(const ReaderSlots& l) : l_(l) {
      for (Slot& s : l_.slots_) s.mutex.lock();
    }
    ~Exclusive() {
      for (Slot& s : l_.slots_) s.mutex.unlock();
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    const ReaderSlots& l_;
  };

 private:
  struct alignas(64) Slot {
    std::mutex mutex;
  };
  static size_t ThisThreadSlot() {
    static std::atomic<size_t> next{0};
    thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slot;
  }
  mutable std::array<Slot, kSlots> slots_;
};

template <class V>
class LruCache {
 public:
  // At most `capacity` entries and `max_bytes` bytes in total over `shards` shards (each shard
  // gets its share of both, the first capacity % shards shards one entry more). An entry
  // weighing more than half its shard's bytes is not stored, so no single text can empty a shard.
  explicit LruCache(size_t capacity, size_t shards = 1, size_t max_bytes = std::numeric_limits<size_t>::max()) {
    if (shards == 0) shards = 1;
    if (shards > capacity && capacity > 0) shards = capacity;
    shards_ = std::vector<Shard>(shards);
    for (size_t i = 0; i < shards; ++i) {
      shards_[i].capacity = capacity / shards + (i < capacity % shards ? 1 : 0);
      shards_[i].max_bytes = max_bytes / shards;
    }
  }
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // What an entry weighs beside the value's own bytes: its key and the bookkeeping around it.
  static size_t Weight(std::string_view key, size_t value_bytes) {
    return key.size() + value_bytes + sizeof(Entry) + kNodeOverhead;
  }

  // A copy of the value under key (and marks it used), or none.
  std::optional<V> Get(std::string_view key) const {
    size_t h = std::hash<std::string_view>{}(key);
    const Shard& s = shards_[h % shards_.size()];
    ReaderSlots::Shared lock(s.lock);
    auto it = s.map.find(Key{key, h});
    if (it == s.map.end()) return std::nullopt;
    // Used after every insertion so far; a hot entry's stamp is already that, and it is left
    // alone, so the hits on it from every thread only read its cache line.
    uint64_t stamp = s.clock.load(std::memory_order_relaxed) + 1;
    if (it->second->used.load(std::memory_order_relaxed) != stamp) {
      it->second->used.store(stamp, std::memory_order_relaxed);
    }
    return it->second->value;
  }

  // Stores value under key (replacing an older value), `value_bytes` being the memory the value
  // holds beyond sizeof(V); evicts the least recently used entries of the shard until the new
  // one fits. Returns false, storing nothing, when the entry alone weighs more than half the
  // shard's bytes.
  bool Add(std::string key, V value, size_t value_bytes = 0) {
    size_t h = std::hash<std::string_view>{}(key);
    Shard& s = shards_[h % shards_.size()];
    const size_t weight = Weight(key, value_bytes);
    if (s.capacity == 0 || weight > s.max_bytes / 2) return false;
    ReaderSlots::Exclusive lock(s.lock);
    uint64_t now = s.clock.fetch_add(1, std::memory_order_relaxed) + 1;
    if (auto it = s.map.find(Key{key, h}); it != s.map.end()) {
      s.bytes -= it->second->weight;
      s.map.erase(it);
    }
    while (!s.map.empty() && (s.map.size() >= s.capacity || s.bytes + weight > s.max_bytes)) {
      auto oldest = s.map.begin();
      for (auto e = s.map.begin(); e != s.map.end(); ++e) {
        if (e->second->used.load(std::memory_order_relaxed) < oldest->second->used.load(std::memory_order_relaxed)) {
          oldest = e;
        }
      }
      s.bytes -= oldest->second->weight;
      s.map.erase(oldest);
    }
    auto entry = std::make_unique<Entry>(std::move(key), std::move(value), now, weight);
    std::string_view k = entry->key;
    s.map.emplace(Key{k, h}, std::move(entry));
    s.bytes += weight;
    return true;
  }

  size_t Size() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      ReaderSlots::Shared lock(s.lock);
      n += s.map.size();
    }
    return n;
  }

  // The weight of all entries (see Weight).
  size_t Bytes() const {
    size_t n = 0;
    for (const Shard& s : shards_) {
      ReaderSlots::Shared lock(s.lock);
      n += s.bytes;
    }
    return n;
  }

 private:
  // A hash node with its bucket slot, roughly.
  static constexpr size_t kNodeOverhead = 64;
  struct Entry {
    Entry(std::string k, V v, uint64_t u, size_t w) : key(std::move(k)), value(std::move(v)), used(u), weight(w) {}
    std::string key;
    V value;
    std::atomic<uint64_t> used;
    size_t weight;
  };
  // A view of the entry's own key with its hash, so lookups never copy the text.
  struct Key {
    std::string_view text;
    size_t hash;
    bool operator==(const Key& o) const { return text == o.text; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return k.hash; }
  };
  struct Shard {
    ReaderSlots lock;
    mutable std::atomic<uint64_t> clock{0};
    size_t capacity = 0;
    size_t max_bytes = 0;
    size_t bytes = 0;  // sum of the entries' weights
    std::unordered_map<Key, std::unique_ptr<Entry>, KeyHash> map;
  };

  std::vector<Shard> shards_;
};

}  // namespace platform::graphql::cache
