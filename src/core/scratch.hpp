#pragma once
// Reusable scratch space of a thread, lent to one call at a time.
//
// Long loops poll for Ctrl-C, and the hook may run code of the host (a
// Python signal handler) that starts another call on the same thread, which
// needs scratch space of the same kind while the outer call still uses its
// own. A lease takes the thread's object when it is free and otherwise
// makes a fresh one for the nested call, so no call ever sees another's
// contents.

#include <memory>

namespace libsorn {

template <class T>
class ScratchLease {
 public:
  ScratchLease() {
    Slot& slot = ThreadSlot();
    if (!slot.lent) {
      slot.lent = true;
      value_ = &slot.value;
    } else {
      own_ = std::make_unique<T>();
      value_ = own_.get();
    }
  }
  ~ScratchLease() {
    if (!own_) ThreadSlot().lent = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  T& operator*() const noexcept { return *value_; }
  T* operator->() const noexcept { return value_; }

 private:
  struct Slot {
    T value;
    bool lent = false;
  };
  static Slot& ThreadSlot() {
    static thread_local Slot slot;
    return slot;
  }

  T* value_ = nullptr;
  std::unique_ptr<T> own_;
};

}  // namespace libsorn
