#pragma once
// Typed values that travel with one request, found by the identity of their key.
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
    for (auto& e : entries_) {
      if (e.key == key) {
        e.type = &typeid(T);
        e.value = std::move(v);
        return;
      }
    }
    entries_.push_back(Entry{key, &typeid(T), std::move(v)});
  }

  // The value under key, or null when there is none or it was stored with another type.
  template <class T>
  std::shared_ptr<T> Get(const void* key) const {
    for (const auto& e : entries_) {
      if (e.key == key) {
        if (*e.type != typeid(T)) return nullptr;
        return std::static_pointer_cast<T>(e.value);
      }
    }
    return nullptr;
  }

 private:
  struct Entry {
    const void* key;
    const std::type_info* type;
    std::shared_ptr<void> value;
  };
  std::vector<Entry> entries_;
};

}  // namespace platform::http
