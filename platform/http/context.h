#pragma once
// Typed values that travel with one request, found by the identity of their key.
#include <array>
#include <cstddef>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace platform::http {

// A request's values. A key is the address of an object that its owner keeps for the process's
// life; two keys are the same only when they are the same object. Owned by one request and used
// by one thread at a time, so it takes no lock.
class Context {
 public:
  // Stores v under key, replacing an earlier value under the same key.
  template <class T>
  void Set(const void* key, std::shared_ptr<T> v) {
    if (Entry* e = Find(key)) {
      e->type = &typeid(T);
      e->value = std::move(v);
      return;
    }
    Entry e{key, &typeid(T), std::move(v)};
    if (inline_used_ < kInline)
      inline_[inline_used_++] = std::move(e);
    else
      more_.push_back(std::move(e));
  }

  // The value under key, or null when there is none or it was stored with another type.
  template <class T>
  std::shared_ptr<T> Get(const void* key) const {
    const Entry* e = Find(key);
    if (!e || *e->type != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(e->value);
  }

 private:
  struct Entry {
    const void* key = nullptr;
    const std::type_info* type = nullptr;
    std::shared_ptr<void> value;
  };
  // A request carries a few values: that many are kept in place, without an allocation.
  static constexpr size_t kInline = 3;

  const Entry* Find(const void* key) const {
    for (size_t i = 0; i < inline_used_; ++i) {
      if (inline_[i].key == key) return &inline_[i];
    }
    for (const auto& e : more_) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }
  Entry* Find(const void* key) { return const_cast<Entry*>(std::as_const(*this).Find(key)); }

  std::array<Entry, kInline> inline_;
  size_t inline_used_ = 0;
  std::vector<Entry> more_;
};

}  // namespace platform::http
