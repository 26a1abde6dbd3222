#pragma once
// Ctrl-C in long native loops. The core knows nothing of its host: a host
// that can be interrupted installs a hook, and the loops call it at
// intervals; the hook throws when the loop must end (the Python bindings
// run the interpreter's signal check there and raise its exception, so
// Ctrl-C becomes KeyboardInterrupt). The loops build their results apart
// from their operands, so an interrupted call leaves its operands unchanged.
// Without a hook the checks cost a load and a comparison.
//
// The hook may run code of the host that changes any object it can reach
// (a Python signal handler may add terms to the very polynomial the loop
// walks), and then return normally. So a loop that polls reads what it was
// given only through something the hook cannot change: a polynomial through
// a copy made before the loop (copies share the term table until one of
// them is written, so the copy costs no term and the writer gets the new
// table; see Steady below), never through an iterator, reference or span
// into a value the host owns. Its result stays private until it returns.

#include <atomic>
#include <cstdint>
#include <optional>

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
  // The hook is called on every kEvery-th step.
  static constexpr std::uint32_t kEvery = 1u << 14;

  // True when it called the hook (which returned).
  bool operator()() {
    if (++count_ == kEvery) {
      count_ = 0;
      CheckInterrupt();
      return true;
    }
    return false;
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
  std::uint32_t count_ = 0;
};

// Whether a loop of `steps` cheap steps counted by a fresh InterruptPoll
// reaches the hook.
constexpr bool MayPoll(std::uint64_t steps) noexcept { return steps >= InterruptPoll::kEvery; }

// The step of a walk that never checks (see WithPollFor).
struct NoStep {
  void operator()() const noexcept {}
};

// Calls walk(step) with what a walk of `steps` cheap steps calls at each:
// a fresh InterruptPoll where the walk reaches the hook, and NoStep where it
// would not (it costs nothing). The walk holds the step by value, inside its
// own loop (a table's element walk, ForEachTerm in core/term_store.hpp),
// where the count stays in a register; a poll reached by reference from
// outside costs several instructions a step. Each walk counts afresh, so a
// caller that walks many short polynomials checks between them too (a
// weighted InterruptPoll).
template <class Walk>
void WithPollFor(std::uint64_t steps, Walk&& walk) {
  if (MayPoll(steps)) {
    walk(InterruptPoll{});
  } else {
    walk(NoStep{});
  }
}

// What a loop of `steps` polled steps reads of `value`: the value itself
// when the loop never reaches the hook, otherwise a copy kept in `keep`.
// For values that copy cheaply and on write (polynomials, term stores).
template <class T>
const T& Steady(const T& value, std::optional<T>& keep, std::uint64_t steps) {
  if (!MayPoll(steps)) return value;
  return keep.emplace(value);
}

}  // namespace libsorn
