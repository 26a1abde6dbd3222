#pragma once
// Blocking waits (a client's for its service, a file reader's for the bytes
// of its file), run through one process-wide wrapper. Inside Python the
// bindings install one that lets the interpreter's other threads run while
// the caller only waits; the caller's own work (rendering, parsing,
// warnings) stays outside it.

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace libsorn::utility {

// Receives the wait as a callable and must run it exactly once on the calling
// thread, letting its exceptions through. Empty: the wait runs as it is.
using BlockingWrapper = std::function<void(const std::function<void()>&)>;

void SetBlockingWrapper(BlockingWrapper wrapper);
BlockingWrapper GetBlockingWrapper();

// Runs wait() through the wrapper and returns its result. `wait` must touch
// nothing that another thread of the caller's program may change meanwhile.
template <class F>
std::invoke_result_t<F&> RunBlocking(F wait) {
  using R = std::invoke_result_t<F&>;
  const BlockingWrapper wrapper = GetBlockingWrapper();
  if (!wrapper) return wait();
  std::optional<R> result;
  wrapper([&] { result.emplace(wait()); });
  return std::move(*result);
}

}  // namespace libsorn::utility
