#pragma once
// A metric with labels: one child per combination of label values, made at its first use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::metrics {

// Finding a child takes no lock: the table of children is a fixed array of atomic pointers, filled
// under mu_ and never emptied while the family lives, so a reader that sees a pointer sees the
// whole child. Label values come from small fixed sets; past kCapacity children every new
// combination shares one child whose values all read "other".
template <class T>
class Family {
 public:
  static constexpr size_t kCapacity = 384;

  Family(std::vector<std::string> label_names, std::function<std::unique_ptr<T>()> make)
      : label_names_(std::move(label_names)), make_(std::move(make)) {
    overflow_.values.assign(label_names_.size(), "other");
    overflow_.metric = make_();
  }
  ~Family() {
    for (auto& slot : slots_) delete slot.load(std::memory_order_relaxed);
  }
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // The child for these values, one per label name (missing ones read as "").
  T& With(std::initializer_list<std::string_view> values) {
    uint64_t h = Hash(values);
    size_t i = static_cast<size_t>(h) % kSlots;
    for (size_t probe = 0; probe < kSlots; ++probe, i = (i + 1) % kSlots) {
      Entry* e = slots_[i].load(std::memory_order_acquire);
      if (e == nullptr) return Insert(values, h);
      if (e->hash == h && Same(*e, values)) return *e->metric;
    }
    return Insert(values, h);
  }

  const std::vector<std::string>& label_names() const { return label_names_; }

  // Calls f(values, child) for each child in the order they were made.
  template <class F>
  void ForEach(F&& f) const {
    std::lock_guard lock(mu_);
    for (const Entry* e : order_) f(e->values, *e->metric);
    if (overflow_used_) f(overflow_.values, *overflow_.metric);
  }

 private:
  static constexpr size_t kSlots = kCapacity * 4 / 3 + 1;
  struct Entry {
    uint64_t hash = 0;
    std::vector<std::string> values;
    std::unique_ptr<T> metric;
  };

  static uint64_t Hash(std::initializer_list<std::string_view> values) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::string_view v : values) {
      for (unsigned char c : v) h = (h ^ c) * 1099511628211ull;
      h = (h ^ 0xff) * 1099511628211ull;
    }
    return h;
  }
  bool Same(const Entry& e, std::initializer_list<std::string_view> values) const {
    size_t k = 0;
    for (std::string_view v : values) {
      if (k >= e.values.size() || e.values[k] != v) return false;
      ++k;
    }
    for (; k < e.values.size(); ++k) {
      if (!e.values[k].empty()) return false;
    }
    return true;
  }

  T& Insert(std::initializer_list<std::string_view> values, uint64_t h) {
    std::lock_guard lock(mu_);
    size_t i = static_cast<size_t>(h) % kSlots;
    for (size_t probe = 0; probe < kSlots; ++probe, i = (i + 1) % kSlots) {
      Entry* e = slots_[i].load(std::memory_order_relaxed);
      if (e == nullptr) break;
      if (e->hash == h && Same(*e, values)) return *e->metric;
    }
    if (order_.size() >= kCapacity) {
      overflow_used_ = true;
      return *overflow_.metric;
    }
    auto* fresh = new Entry;
    fresh->hash = h;
    for (std::string_view v : values) {
      if (fresh->values.size() < label_names_.size()) fresh->values.emplace_back(v);
    }
    fresh->values.resize(label_names_.size());
    fresh->metric = make_();
    order_.push_back(fresh);
    slots_[i].store(fresh, std::memory_order_release);
    return *fresh->metric;
  }

  std::vector<std::string> label_names_;
  std::function<std::unique_ptr<T>()> make_;
  std::atomic<Entry*> slots_[kSlots] = {};
  mutable std::mutex mu_;  // guards order_, overflow_used_ and the filling of slots_
  std::vector<const Entry*> order_;
  Entry overflow_;
  bool overflow_used_ = false;
};

}  // namespace platform::metrics
