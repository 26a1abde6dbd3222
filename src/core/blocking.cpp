/*
 * Keeps the process-wide wrapper behind a mutex, in a state built on first use.
 */
#include "core/blocking.hpp"

#include <mutex>

namespace libsorn::utility {

namespace {

struct BlockingState {
  std::mutex mutex;
  BlockingWrapper wrapper;
};

BlockingState& State() {
  static BlockingState state;
  return state;
}

}  // namespace

void SetBlockingWrapper(BlockingWrapper wrapper) {
  BlockingState& state = State();
  std::lock_guard lock(state.mutex);
  state.wrapper = std::move(wrapper);
}

BlockingWrapper GetBlockingWrapper() {
  BlockingState& state = State();
  std::lock_guard lock(state.mutex);
  // The copy is made under the lock, so a later install cannot change a wrapper already fetched.
  return state.wrapper;
}

}  // namespace libsorn::utility
