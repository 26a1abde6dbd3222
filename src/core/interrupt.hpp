#pragma once
// Ctrl-C in long native loops. The core knows nothing of its host: a host
// that can be interrupted installs a hook, and the loops call it at
// intervals; the hook throws when the loop must end (the Python bindings
// run the interpreter's signal check there and raise its exception, so
// Ctrl-C becomes KeyboardInterrupt). The loops build their results apart
// from their operands, so an interrupted call leaves its operands unchanged.
// Without a hook the checks cost a load and a comparison.

#include <atomic>
#include <cstdint>

namespace libsorn {

using InterruptHook = void (*)();

namespace detail {
inline std::atomic<InterruptHook> interrupt_hook{nullptr};
}  // namespace detail

// Process-wide; nullptr removes the hook.
inline void SetInterruptHook(InterruptHook hook) { detail::interrupt_hook.store(hook); }

// Calls the hook, which may throw.
inline void CheckInterrupt() {
  if (const InterruptHook hook = detail::interrupt_hook.load(std::memory_order_relaxed)) hook();
}

// For loops of many cheap steps: CheckInterrupt() once every 2^14 steps.
class InterruptPoll {
 public:
  void operator()() {
    if (++count_ == kEvery) {
      count_ = 0;
      CheckInterrupt();
    }
  }
  // For a step worth `steps` cheap ones (a row of cells, say), counted once.
  void operator()(std::uint64_t steps) {
    if (steps >= kEvery - count_) {
      count_ = 0;
      CheckInterrupt();
    } else {
      count_ += static_cast<std::uint32_t>(steps);
    }
  }

 private:
  static constexpr std::uint32_t kEvery = 1u << 14;
  std::uint32_t count_ = 0;
};

}  // namespace libsorn
