#pragma once
// Waits for what another thread or process brings about, instead of sleeping
// for a time that a busy machine may not keep.

#include <chrono>
#include <thread>

namespace tessary_test {

// Looks at `condition` every 5 ms until it holds (true). Gives up (false)
// after `guard`, which only keeps a broken test from hanging.
template <class F>
bool WaitUntil(F condition, std::chrono::milliseconds guard = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + guard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessary_test
