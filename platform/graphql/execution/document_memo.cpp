// The document memo: collections shared by the executions of one parsed document.
#include <mutex>

#include "platform/graphql/execution/executor.h"

namespace platform::graphql::execution {

namespace {

// What an entry holds beside itself: the fields and their selection lists.
size_t EntryBytes(const CollectedFields& fields) {
  // Capacity is counted rather than size, because the spare room is held in memory too.
  size_t bytes = fields.capacity() * sizeof(CollectedField);
  for (const CollectedField& f : fields) bytes += f.selections.capacity() * sizeof(const ast::SelectionSet*);
  return bytes;
}

}  // namespace

DocumentMemo::~DocumentMemo() {
  for (auto& slot : slots_) delete slot.load(std::memory_order_relaxed);
}

// Takes no lock. The acquire load pairs with the release store in Add, so an entry that is seen is
// fully built. Probing may stop at the first empty slot because entries are never removed before
// destruction, which also keeps returned pointers valid for the memo's life.
const CollectedFields* DocumentMemo::Find(const CollectionKey& key) const {
  const size_t h = CollectionKeyHash{}(key);
  for (size_t probe = 0, i = h & (kSlots - 1); probe < kSlots; ++probe, i = (i + 1) & (kSlots - 1)) {
    const Entry* e = slots_[i].load(std::memory_order_acquire);
    if (e == nullptr) return nullptr;
    if (e->hash == h && e->key == key) return &e->fields;
  }
  return nullptr;
}

// On null the caller still owns its fields unchanged, since they are moved only once the limits
// have passed. The search is repeated under the lock because another thread may have added the key
// since Find.
const CollectedFields* DocumentMemo::Add(const CollectionKey& key, CollectedFields& fields) {
  const size_t h = CollectionKeyHash{}(key);
  const size_t bytes = sizeof(Entry) + EntryBytes(fields);
  std::lock_guard lock(add_mutex_);
  size_t i = h & (kSlots - 1);
  for (size_t probe = 0; probe < kSlots; ++probe, i = (i + 1) & (kSlots - 1)) {
    const Entry* e = slots_[i].load(std::memory_order_relaxed);
    if (e == nullptr) break;
    if (e->hash == h && e->key == key) return &e->fields;  // another request's
  }
  if (entries_ >= kMaxEntries || bytes_ + bytes > max_bytes_) return nullptr;
  ++entries_;
  bytes_ += bytes;
  const Entry* kept = new Entry{key, h, std::move(fields)};
  // Published last, after the entry is complete, since readers may pick it up at once.
  slots_[i].store(kept, std::memory_order_release);
  return &kept->fields;
}

size_t DocumentMemo::bytes() const {
  std::lock_guard lock(add_mutex_);
  return bytes_;
}

}  // namespace platform::graphql::execution
