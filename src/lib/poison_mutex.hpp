// A mutex that remembers when a holder left its critical section by an
// exception: the data may be half-changed, so the next holder is told and
// decides whether to use it anyway.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace halvore {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    ~Guard() {
      if (m_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
    }
    bool poisoned() const { return was_poisoned_; }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }

   private:
    friend class PoisonMutex;
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool was_poisoned_ = false;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // Always locks; `poisoned()` on the guard says whether an earlier holder
  // failed inside.
  Guard lock() {
    Guard g(*this);
    g.was_poisoned_ = poisoned_;
    return g;
  }

  bool is_poisoned() {
    std::lock_guard l(mutex_);
    return poisoned_;
  }

  // For tests: make the next holder see a failed predecessor.
  void poison_for_test() {
    std::lock_guard l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace halvore
